#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer into build-tsan/ and runs them: the
# writer with its merge threads, searchers during commits, the directory's watchers, the
# importer thread and the web handlers. Too slow for every CI run; run it after changing
# anything that threads share.
#   scripts/tsan.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan
tests=(vorlane_indexer_test vorlane_indexer_merge_test vorlane_reader_test
  vorlane_directory_test app_app_test app_web_test)
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNRAKE_TSAN=ON >/dev/null
fi
ninja -C "$build" -j "${JOBS:-$(nproc)}" "${tests[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
failed=0
for name in "${tests[@]}"; do
  bin=$(find "$build/tests" -type f -name "$name" | head -1)
  if "$bin" --gtest_brief=1 ${1:+--gtest_filter="$1"} >"$build/$name.log" 2>&1; then
    echo "$name ok"
  else
    echo "$name FAILED: see $build/$name.log"
    failed=1
  fi
done
exit "$failed"
