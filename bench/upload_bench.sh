#!/usr/bin/env bash
# A large upload through POST /import: `fennrake serve` on an empty database receives a
# generated file of FENNRAKE_UPLOAD_MB megabytes (default 2048) as a multipart form from
# curl, while /status is asked every 0.2 s.
#
#   bench/upload_bench.sh
#
# Prints the upload's speed, the server's peak resident memory (VmHWM) and the latencies of
# /status during the upload. Fails when the peak passes FENNRAKE_UPLOAD_MAX_RSS_MB (default
# 300), when a /status request failed, or when the upload was not stored whole.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source bench/support/server.sh
size_mb=${FENNRAKE_UPLOAD_MB:-2048}
max_rss_mb=${FENNRAKE_UPLOAD_MAX_RSS_MB:-300}
scripts/build.sh bench fennrake >&2
work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating ${size_mb} MB..." >&2
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/upload.zip"

# Uploads go to $XDG_CONFIG_HOME/fennrake/uploads.
XDG_CONFIG_HOME="$work/config" FENNRAKE_LOG=warn,fennrake::web=info \
  build-bench/src/fennrake --db-path "$work/db" serve --listen 127.0.0.1:0 \
  2>"$work/server.log" &
server_pid=$!
wait_for_server "$server_pid" "$work/server.log"
rss_before=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")

start=$(date +%s.%N)
curl -sS -o "$work/answer" -w '%{http_code}' -F "file=@$work/upload.zip;type=application/zip" \
  "$url/import" >"$work/code" &
upload_pid=$!
status_failures=0
: >"$work/latencies"
while kill -0 "$upload_pid" 2>/dev/null; do
  if ! curl -sS -o /dev/null -w '%{time_total}\n' "$url/status" >>"$work/latencies"; then
    status_failures=$((status_failures + 1))
  fi
  sleep 0.2
done
wait "$upload_pid"
end=$(date +%s.%N)
rss_kb=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")

grep -q 'uploaded .*MB to' "$work/server.log" || { cat "$work/server.log" >&2; echo "upload not stored" >&2; exit 1; }
echo "upload: ${size_mb} MB in $(echo "$end - $start" | bc -l | xargs printf '%.1f') s" \
  "($(echo "$size_mb / ($end - $start)" | bc -l | xargs printf '%.0f') MB/s), answer $(cat "$work/code") $(cat "$work/answer")"
echo "server peak RSS (VmHWM): $((rss_kb / 1024)) MB (before the upload: $((rss_before / 1024)) MB)"
sort -n "$work/latencies" | awk '{a[NR] = $1} END {
  if (NR == 0) { print "/status: no request during the upload"; exit }
  printf "/status during the upload: %d requests, median %.1f ms, max %.1f ms\n",
    NR, a[int((NR + 1) / 2)] * 1000, a[NR] * 1000 }'
echo "/status failures: $status_failures"
if ((rss_kb / 1024 > max_rss_mb)); then echo "peak RSS above ${max_rss_mb} MB" >&2; exit 1; fi
if ((status_failures > 0)); then exit 1; fi
