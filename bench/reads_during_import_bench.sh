#!/usr/bin/env bash
# Reads while the server imports. `fennrake serve` over a fresh database of BASE_POSTS
# generated Mastodon posts (default 20000): the page's /search (25 posts) and /count of a
# word, one request at a time over one connection, first idle, then while the server
# imports a generated archive of POSTS posts (default 150000) queued through POST /import;
# then wrk's throughput of that /search with 50 connections, idle. Prints the median and
# slowest latency of each request and how long the import took.
#
#   bench/reads_during_import_bench.sh [POSTS]
# environment:
#   FENNRAKE_BIN        the binary to measure (default build-bench/src/fennrake, built when
#                       missing), e.g. another branch's build to compare
#   FENNRAKE_BENCH_DIR  where the generated archives are kept and reused
#                       (default /tmp/fennrake-bench)
#   BASE_POSTS, IDLE_ROUNDS, WRK_SECONDS   (defaults 20000, 200, 10)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source bench/support/server.sh
posts=${1:-150000}
base_posts=${BASE_POSTS:-20000}
idle_rounds=${IDLE_ROUNDS:-200}
wrk_seconds=${WRK_SECONDS:-10}
fennrake=${FENNRAKE_BIN:-$root/build-bench/src/fennrake}
if [[ ! -x $fennrake ]]; then
  [[ -n ${FENNRAKE_BIN:-} ]] && { echo "no $fennrake" >&2; exit 1; }
  scripts/build.sh bench fennrake >&2
fi
command -v wrk >/dev/null || scripts/install.sh --bench >&2
archives=${FENNRAKE_BENCH_DIR:-/tmp/fennrake-bench}/reads-during-import
mkdir -p "$archives"
base=$archives/base-$base_posts.zip
big=$archives/import-$posts.zip
[[ -f $base ]] || python3 scripts/gen_archive.py mastodon-zip "$base" --posts "$base_posts" --seed 1
[[ -f $big ]] || python3 scripts/gen_archive.py mastodon-zip "$big" --posts "$posts" --seed 2 \
  --first-post 10000000 --media-every 10

work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
FENNRAKE_LOG=warn "$fennrake" --db-path "$work/db" import "$base" >/dev/null 2>&1
FENNRAKE_LOG=warn,fennrake::web=info "$fennrake" --db-path "$work/db" serve --listen 127.0.0.1:0 \
  2>"$work/server.log" &
server_pid=$!
wait_for_server "$server_pid" "$work/server.log"
echo "binary: $fennrake; $base_posts posts stored, importing $posts; $(nproc) cores" >&2

python3 bench/support/read_latency.py "$url" idle "$idle_rounds"
start=$(date +%s.%N)
curl -sf -X POST -H 'Content-Type: text/plain' --data-binary "$big" "$url/import" >/dev/null
python3 bench/support/read_latency.py "$url" during
end=$(date +%s.%N)
echo "import of $posts posts ended after $(echo "$end - $start" | bc) s"

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
LUA
echo "== wrk: 50 connections, ${wrk_seconds} s, idle, /search?q=river&max=25"
out=$(wrk -t 2 -c 50 -d "${wrk_seconds}s" --latency -s "$work/post.lua" "$url/search?q=river&max=25")
echo "$out" | grep -E 'Latency|50%|99%|Requests/sec|requests in|Non-2xx|Socket errors'
if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then exit 1; fi
