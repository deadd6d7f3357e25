#!/usr/bin/env bash
# The requests the page makes for a query, one at a time over HTTP against `fennrake serve`:
# wrk with one connection on loopback, p50 and p99 of each.
#
#   bench/web_query_bench.sh [SECONDS]     (default 10 s per request)
#
# FENNRAKE_BENCH_DB names the database to serve (default: the benchmark database of
# FENNRAKE_BENCH_POSTS generated posts, built on first use by build-bench/bench/post_database);
# FENNRAKE_BIN another build of fennrake to serve it with, to compare builds.
# The server only reads it. Requests: POST /search of a word in 39% of the posts and of the
# empty query (every post), each at page 1 and page 400 of 25 posts, and POST /count (the
# per-day counts of the timeline) of the same two queries. Fails on a socket error or an
# answer other than 200.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source bench/support/server.sh
duration=${1:-10}
if [[ -z ${FENNRAKE_BENCH_DB:-} ]]; then
  scripts/install.sh --bench >&2
  scripts/build.sh bench fennrake post_database >&2
  db=$(build-bench/bench/post_database)
else
  command -v wrk >/dev/null || scripts/install.sh --bench >&2
  scripts/build.sh bench fennrake >&2
  db=$FENNRAKE_BENCH_DB
fi
work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

FENNRAKE_LOG=warn,fennrake::web=info "${FENNRAKE_BIN:-build-bench/src/fennrake}" --db-path "$db" serve \
  --listen 127.0.0.1:0 2>"$work/server.log" &
server_pid=$!
wait_for_server "$server_pid" "$work/server.log"
echo "database: $db, server: $url, $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
LUA

failed=0
printf '%-44s %10s %10s %10s\n' request p50 p99 requests/s
# run PATH
run() {
  local path=$1 out
  curl -sf -X POST "$url$path" >/dev/null || { echo "$path failed" >&2; failed=1; return; }
  out=$(wrk -t 1 -c 1 -d "${duration}s" --latency -s "$work/post.lua" "$url$path")
  if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then failed=1; fi
  printf '%-44s %10s %10s %10s\n' "POST $path" \
    "$(echo "$out" | awk '$1 == "50%" {print $2}')" \
    "$(echo "$out" | awk '$1 == "99%" {print $2}')" \
    "$(echo "$out" | awk '/^Requests\/sec/ {print $2}')"
}
word=with
run "/search?q=$word&max=25"
run "/search?q=$word&max=25&offset=9975"
run "/search?q=&max=25"
run "/search?q=&max=25&offset=9975"
run "/count?q=$word"
run "/count?q="
if ((failed)); then echo "errors or answers other than 200 above" >&2; exit 1; fi
