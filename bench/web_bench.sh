#!/usr/bin/env bash
# The web service under load: wrk on loopback against `fennrake serve` over the benchmark
# database of FENNRAKE_BENCH_POSTS generated posts (default 1000000; built on first use by
# build-bench/bench/post_database, kept under FENNRAKE_BENCH_DIR).
#
#   bench/web_bench.sh [SECONDS]     (default 30 s per load run)
#
# For /search?q=<a word in 39% of the posts>&max=25 (the page's request) and /status:
# first one connection (the single-request latency), then 50 connections on two threads.
# Prints wrk's figures and fails when a run saw a socket error or an answer other than 200.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source bench/support/server.sh
duration=${1:-30}
scripts/install.sh --bench >&2
scripts/build.sh bench fennrake post_database >&2
db=$(build-bench/bench/post_database)
work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

FENNRAKE_LOG=warn,fennrake::web=info build-bench/src/fennrake --db-path "$db" serve \
  --listen 127.0.0.1:0 2>"$work/server.log" &
server_pid=$!
wait_for_server "$server_pid" "$work/server.log"
echo "posts: ${FENNRAKE_BENCH_POSTS:-1000000}, server: $url, $(nproc) cores" >&2

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
LUA

failed=0
# run NAME CONNECTIONS THREADS PATH [LUA]
run() {
  local name=$1 connections=$2 threads=$3 path=$4 script=${5:-}
  local args=(-t "$threads" -c "$connections" -d "${duration}s" --latency)
  [[ -n $script ]] && args+=(-s "$script")
  echo "== $name: $connections connection(s), ${duration} s, $path"
  local out
  out=$(wrk "${args[@]}" "$url$path")
  echo "$out" | grep -E 'Latency|50%|90%|99%|Requests/sec|requests in|Non-2xx|Socket errors'
  if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then failed=1; fi
}
search='/search?q=with&max=25'
# Warm the searcher and the page cache once.
curl -sf -X POST "$url$search" >/dev/null
run "search, one client" 1 1 "$search" "$work/post.lua"
run "search, 50 clients" 50 2 "$search" "$work/post.lua"
run "status, one client" 1 1 /status
run "status, 50 clients" 50 2 /status
if ((failed)); then echo "errors or answers other than 200 above" >&2; exit 1; fi
