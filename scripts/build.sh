#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh release   -> build/        (optimised, with debug info)
#   scripts/build.sh asan      -> build-asan/   (ASan + UBSan, warnings are errors; the tests)
#   scripts/build.sh bench     -> build-bench/  (optimised, with the benchmarks)
# Extra arguments are passed to ninja (e.g. a target name).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
case "$flavour" in
  release) dir=build; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNRAKE_TESTS=OFF) ;;
  asan) dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=Debug -DFENNRAKE_SANITIZE=ON -DFENNRAKE_WERROR=ON) ;;
  bench) dir=build-bench; opts=(-DCMAKE_BUILD_TYPE=Release -DFENNRAKE_TESTS=OFF -DFENNRAKE_BENCH=ON) ;;
  *) echo "unknown flavour: $flavour (release, asan, bench)" >&2; exit 2 ;;
esac
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
fi
ninja -C "$dir" -j "${JOBS:-$(nproc)}" "$@"
