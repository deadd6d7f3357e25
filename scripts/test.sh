#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test,
# then every fuzzer for FUZZ_SECONDS each (default 10; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/check_format.sh
scripts/build.sh asan
(cd build-asan && ctest --output-on-failure --timeout 900 -j "${JOBS:-$(nproc)}")
if [[ ${FUZZ_SECONDS:-10} != 0 ]]; then
  # A fixed seed: a short run here replays the same inputs on every machine, so what it finds
  # is a fault to fix, not luck of the draw.
  FUZZ_SEED=${FUZZ_SEED:-1} scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
fi
