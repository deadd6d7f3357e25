#!/usr/bin/env bash
# The page with a large database, in headless Chromium: time from navigation to the first
# results and the drawn timeline, and from submitting a query to both, on
#   - the benchmark database of FENNRAKE_BENCH_POSTS posts over ten years (default 1000000;
#     built on first use by build-bench/bench/post_database under FENNRAKE_BENCH_DIR), and
#   - a database of FENNRAKE_TIMELINE_POSTS posts (default 200000) over fifteen years,
#     imported once from a generated Mastodon archive and kept beside it.
#
#   bench/page_bench.sh [RUNS]     (default 7 runs per figure, after one warm-up)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
runs=${1:-7}
scripts/install.sh >&2
scripts/build.sh bench fennrake post_database >&2
db=$(build-bench/bench/post_database)

posts=${FENNRAKE_TIMELINE_POSTS:-200000}
long="${FENNRAKE_BENCH_DIR:-/tmp/fennrake-bench}/timeline-15y-$posts"
if [[ ! -f $long/meta.json ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "building $long" >&2
  python3 tests/e2e/make_archives.py --timeline "$work/timeline.zip" "$posts" 15
  rm -rf "$long.building"
  HOME="$work" XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work" \
    build-bench/src/fennrake --db-path "$long.building" import "$work/timeline.zip" >&2
  rm -rf "$long"
  mv "$long.building" "$long"
fi

node bench/page_bench.mjs --binary build-bench/src/fennrake --db "$db" --db "$long" --runs "$runs"
