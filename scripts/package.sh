#!/usr/bin/env bash
# Builds the optimised release (build/, the one scripts/run.sh runs) and the Debian package
# from it, and prints the package's path as the last line:
#   scripts/package.sh                  -> dist/fennrake_<version>_<arch>.deb
#   DIST_DIR=/tmp/x scripts/package.sh  -> /tmp/x/fennrake_<version>_<arch>.deb
# Needs dpkg-dev for the package's Depends (scripts/install.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dist=${DIST_DIR:-$root/dist}
"$root/scripts/build.sh" release fennrake fennrake_docs >&2
mkdir -p "$dist"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# cpack writes its work files beside the package; only the package goes to $dist.
(cd build && cpack -G DEB -B "$staging" >&2)
deb=$(find "$staging" -maxdepth 1 -name 'fennrake_*.deb' | head -1)
if [[ -z $deb ]]; then
  echo "cpack made no package" >&2
  exit 1
fi
mv -f "$deb" "$dist/"
echo "$dist/$(basename "$deb")"
