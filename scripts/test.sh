#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/check_format.sh
scripts/build.sh asan
cd build-asan
ctest --output-on-failure --timeout 900 -j "${JOBS:-$(nproc)}"
