#!/usr/bin/env bash
# Installs every Debian package fennrake needs to build, test and run, and the
# front-end packages from npm. Idempotent: quick when everything is present.
#   scripts/install.sh          build, run and test dependencies
#   scripts/install.sh --bench  also the tools of the side-by-side benchmark
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  clang libclang-rt-14-dev
  libzstd-dev libbz2-dev liblzma-dev libarchive-dev libzip-dev zlib1g-dev liblz4-dev
  rapidjson-dev libcli11-dev libspdlog-dev libfmt-dev libcpp-httplib-dev libcmark-dev
  libhowardhinnant-date-dev libicu-dev libstemmer-dev libssl-dev uuid-dev libre2-dev
  zip unzip python3 desktop-file-utils
  # The Debian package (scripts/package.sh) and its test: Depends, lintian, the man page.
  dpkg-dev lintian man-db
  chromium
  # The page's icons (privacy, the media viewer's arrows) are emoji: without a colour emoji font
  # the browser tests' screenshots show empty boxes in their place.
  fonts-noto-color-emoji
)
# The page's third-party assets (fonts, highlight.js, DOMPurify) and the browser tests come from
# npm. A Node.js from another source already brings its own npm (Debian's npm package would
# conflict with it): only add the Debian packages when the tool is absent.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(time wrk python3-xapian xapian-tools libxapian-dev liblucene8-java)
  # Any JDK will do.
  if ! command -v javac >/dev/null 2>&1; then packages+=(default-jdk-headless); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f package.json ]] && command -v npm >/dev/null 2>&1; then
  # npm's own record of what it installed, not the folder: an emptied or half-written
  # node_modules must be installed again.
  if [[ ! -f node_modules/.package-lock.json ]] ||
    [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
