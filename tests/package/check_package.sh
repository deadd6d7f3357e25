#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package.sh builds it into a temporary
# folder; dpkg-deb reads its control fields and files; it is unpacked and the unpacked
# program runs; lintian reports no error where it is installed.
#   check_package.sh SOURCE_DIR VERSION
# Exits 77 (skipped) without the Debian tools, except in CI.
set -euo pipefail
root=$1
version=$2
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: scripts/install.sh installs it"
    if [[ -n ${CI:-} ]]; then exit 1; fi
    exit 77
  fi
done
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
arch=$(dpkg --print-architecture)
deb=$(DIST_DIR="$tmp/dist" "$root/scripts/package.sh" 2>"$tmp/build.log" | tail -1) || {
  tail -40 "$tmp/build.log"
  fail "scripts/package.sh failed"
  exit 1
}
[[ $deb == "$tmp/dist/fennrake_${version}_${arch}.deb" ]] || fail "last line is $deb"
[[ -f $deb ]] || { fail "no package at $deb"; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == fennrake ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
# The libraries the program links, as dpkg-shlibdeps found them.
for lib in libc6 libstdc++6 libarchive13 libicu72 libzstd1 libssl3 libcmark libstemmer0d; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

dpkg-deb --contents "$deb" >"$tmp/contents"
expected=(
  ./usr/bin/fennrake
  ./usr/share/applications/fennrake.desktop
  ./usr/share/icons/hicolor/64x64/apps/fennrake.png
  ./usr/share/man/man1/fennrake.1.gz
  ./usr/share/bash-completion/completions/fennrake
  ./usr/share/doc/fennrake/copyright
  ./usr/share/doc/fennrake/changelog.gz
)
for path in "${expected[@]}"; do
  grep -q " $path\$" "$tmp/contents" || fail "the package lacks $path"
done
files=$(grep -c '^-' "$tmp/contents")
[[ $files == "${#expected[@]}" ]] || fail "$files files, expected ${#expected[@]}: $(cat "$tmp/contents")"
if grep -v ' root/root ' "$tmp/contents" | grep -q .; then fail "files not owned by root"; fi

dpkg-deb -x "$deb" "$tmp/unpacked"
program=$tmp/unpacked/usr/bin/fennrake
out=$("$program" --version) || fail "the unpacked program does not run"
[[ $out == "fennrake $version" ]] || fail "--version says '$out'"
size=$(stat -c %s "$program")
echo "usr/bin/fennrake: $size bytes"
((size < 30 * 1024 * 1024)) || fail "the program has $size bytes, 30 MB at most"
if readelf -S "$program" | grep -q '\.debug_\|\.symtab'; then fail "the program is not stripped"; fi
cmp -s "$root/packaging/fennrake.desktop" "$tmp/unpacked/usr/share/applications/fennrake.desktop" ||
  fail "the desktop entry differs from packaging/fennrake.desktop"
first=$(zcat "$tmp/unpacked/usr/share/doc/fennrake/changelog.gz" | head -1)
[[ $first == "fennrake ($version) "* ]] || fail "the changelog's latest entry is '$first'"
zcat "$tmp/unpacked/usr/share/man/man1/fennrake.1.gz" | grep -q '^\.SS search$' ||
  fail "the man page has no search command"

if command -v lintian >/dev/null; then
  # As root lintian insists on a user of its own; it reads the package only.
  lintian_args=(--fail-on error --display-info)
  if [[ $(id -u) == 0 ]]; then lintian_args+=(--allow-root); fi
  if ! lintian "${lintian_args[@]}" "$deb" >"$tmp/lintian" 2>&1; then
    fail "lintian reports errors"
  fi
  echo "lintian:"
  sed 's/^/  /' "$tmp/lintian"
elif [[ -n ${CI:-} ]]; then
  fail "lintian is missing: scripts/install.sh installs it"
else
  echo "lintian is not installed: not run"
fi
exit "$failed"
