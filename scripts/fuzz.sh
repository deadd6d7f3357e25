#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UBSan into
# build-fuzz/ and runs every fuzzer for a bounded time.
#   scripts/fuzz.sh [SECONDS]   runs each fuzzer for SECONDS (default 60), JOBS at a time
#   scripts/fuzz.sh --seeds     rewrites the seed corpus of the index-file fuzzers
# FUZZERS="a_fuzz b_fuzz" runs only those; FUZZ_SEED=N makes the runs repeatable. A fuzzer
# starts from its committed corpus fuzz/corpus/<name>/ (seeds and regression inputs; never
# modified here) and uses
# fuzz/<name>.dict when present; what it learns goes to build-fuzz/corpus/<name>/.
# Inputs that crash, leak, hang (over 25 s) or need too much memory are kept in
# build-fuzz/artifacts/<name>/ and make the script exit with status 1; to keep one as a
# regression input, copy it into fuzz/corpus/<name>/. Every fuzzer built by the `fuzzers`
# target runs: adding one is its fennrake_add_fuzzer line in fuzz/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-fuzz
jobs=${JOBS:-$(nproc)}

if [[ ! -f $build/build.ninja ]]; then
  # -O1 keeps the sanitized fuzzers fast without the compile time of -O2; assertions stay on.
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DFENNRAKE_FUZZ=ON -DFENNRAKE_SANITIZE=ON -DFENNRAKE_TESTS=OFF >/dev/null
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/fuzz/ubsan.supp}

if [[ "${1:-}" == "--seeds" ]]; then
  ninja -C "$build" -j "$jobs" make_seeds
  "$build/fuzz/make_seeds" fuzz/corpus
  exit 0
fi
seconds=${1:-60}
ninja -C "$build" -j "$jobs" fuzzers

# Runs one fuzzer; prints one summary line and returns non-zero when it found something.
run_fuzzer() {
  local name=$1
  local work=$build/corpus/$name artifacts=$build/artifacts/$name log=$build/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")" "fuzz/corpus/$name"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -malloc_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")
  [[ -n ${FUZZ_SEED:-} ]] && args+=(-seed="$FUZZ_SEED")
  local status=0
  "$build/fuzz/$name" "${args[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    printf '%-20s ok      %10s executions in %ss\n' "$name" "${runs:-?}" "$seconds"
  else
    printf '%-20s FAILED  %10s executions; see %s and %s\n' "$name" "${runs:-?}" "$log" \
      "$artifacts"
  fi
  return "$status"
}

fuzzers=()
if [[ -n "${FUZZERS:-}" ]]; then
  read -r -a fuzzers <<<"$FUZZERS"
else
  for bin in "$build"/fuzz/*_fuzz; do fuzzers+=("$(basename "$bin")"); done
fi

failed=0
running=0
for name in "${fuzzers[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_fuzzer "$name" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
if ((failed)); then
  echo "fuzzing found problems; inputs are under $root/$build/artifacts/" >&2
  exit 1
fi
