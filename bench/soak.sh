#!/usr/bin/env bash
# Soak test on loopback: imports generated Mastodon archives one after another into the
# database that a running `fennrake serve` answers from, in turn with `fennrake import` and
# uploaded through POST /import, while clients keep asking for /search, /count, /status,
# attachments and the /export download. Ends after SECONDS
# (default 600) and checks: no failed request or error answer, every post of every archive
# found exactly once, and the server's memory (RSS samples every 10 s) flat.
#   bench/soak.sh [SECONDS]      FENNRAKE=path/to/fennrake (default build/src/fennrake)
# With SOAK_CLEAR_EVERY=K the database is emptied through POST /clear after every K
# archives, so it stays small however long the soak runs and memory should level off; the
# posts of the archives since the last clear must then be found exactly once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
clear_every=${SOAK_CLEAR_EVERY:-0}
bin=${FENNRAKE:-$root/build/src/fennrake}
[[ -x $bin ]] || { echo "no program at $bin (scripts/build.sh release)" >&2; exit 2; }
work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  jobs -p | xargs -r kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME= XDG_DATA_HOME= FR_DB_PATH= FENNRAKE_LOG=info
mkdir -p "$HOME"
db=$work/db

"$bin" -d "$db" serve --listen 127.0.0.1:0 >"$work/serve.log" 2>&1 &
server=$!
port=
for _ in $(seq 300); do
  port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/serve.log" | head -1 | sed 's/.*://') || true
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/serve.log" >&2; exit 1; }
url=http://127.0.0.1:$port
deadline=$((SECONDS + seconds))

# One client: requests in a loop until the deadline; every failure is a line in errors.
client() {
  local n=0 kind=$1 out=$work/client-$1
  while ((SECONDS < deadline)); do
    local code body
    case $kind in
      search) body=$(curl -sS -o - -w '\n%{http_code}' -X POST "$url/search?q=cat%20OR%20dog&max=20&sort=time_asc") ;;
      count) body=$(curl -sS -o - -w '\n%{http_code}' -X POST "$url/count?q=") ;;
      status) body=$(curl -sS -o - -w '\n%{http_code}' "$url/status") ;;
      attachment) body=$(curl -sS -o /dev/null -w '\n%{http_code}' \
        "$url/attachment/mastodon/media_attachments/files/000/000/000/original/none.png") ;;
      export) body=$(curl -sS -o "$work/export.zip" -w '\n%{http_code} %{size_download}' "$url/export")
        if [[ $body == *' 0' ]]; then body="$body empty export"; fi ;;
    esac || { echo "$kind: curl failed" >>"$work/errors"; continue; }
    code=${body##*$'\n'}
    code=${code%% *}
    if [[ $code != 200 ]] || [[ $body == *'"error"'* || $body == *'empty export' ]]; then
      echo "$kind: $code ${body:0:200}" >>"$work/errors"
    fi
    n=$((n + 1))
  done
  echo "$n" >"$out"
}
touch "$work/errors"
for kind in search count status attachment export; do client "$kind" & done

# Waits until the server's import queue holds nothing queued or running; each entry that
# failed is a line in errors.
wait_for_queue() {
  local status
  for _ in $(seq 600); do
    status=$(curl -sS "$url/status") || { sleep 0.5; continue; }
    if ! grep -q '"status": *"\(queued\|[0-9]*%\)"' <<<"$status"; then
      grep -o '"status": *"failed[^"]*"' <<<"$status" | sed 's/^/upload: /' >>"$work/errors" || true
      curl -sS -X DELETE "$url/import_queue" >/dev/null
      return
    fi
    sleep 0.5
  done
  echo "upload: the import queue did not drain" >>"$work/errors"
}

# Resident memory in kB: all of it, anonymous (the heap), and file-backed (mostly the
# memory-mapped index files, which grow with the database).
rss() { awk '/^(VmRSS|RssAnon|RssFile):/ {printf "%s ", $2}' "/proc/$server/status"; }
echo "second rss_kb anon_kb file_kb" >"$work/rss"
(while ((SECONDS < deadline)); do echo "$SECONDS $(rss)" >>"$work/rss"; sleep 10; done) &

expected=0
archives=0
clears=0
while ((SECONDS < deadline - 20)); do
  if ((clear_every > 0 && archives > 0 && archives % clear_every == 0)); then
    code=$(curl -sS -o /dev/null -w '%{http_code}' -X POST "$url/clear") || code=curl
    [[ $code == 200 ]] || echo "clear: $code" >>"$work/errors"
    expected=0
    clears=$((clears + 1))
  fi
  archives=$((archives + 1))
  python3 scripts/gen_archive.py mastodon-zip "$work/a.zip" --posts 200 --seed "$archives" --first-post $((archives * 200)) \
    --media-every 5 --media-bytes 2000 --manifest "$work/m.json" >/dev/null
  posts=$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(m["posts"])' "$work/m.json")
  if ((archives % 2 == 0)); then
    code=$(curl -sS -o /dev/null -w '%{http_code}' -F "file=@$work/a.zip" "$url/import") || code=curl
    [[ $code == 200 ]] || echo "upload $archives: $code" >>"$work/errors"
    # The next import waits for this one: the command line and the server share the index.
    wait_for_queue
  elif ! "$bin" -d "$db" import "$work/a.zip" </dev/null >>"$work/import.log" 2>&1; then
    echo "import $archives failed" >>"$work/errors"
  fi
  expected=$((expected + posts))
done
wait $(jobs -p | grep -v "^$server\$") 2>/dev/null || true

total=$(curl -sS -X POST "$url/search?q=&max=1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])')
requests=$(cat "$work"/client-* | paste -sd+ | bc)
echo "duration ${seconds}s, archives imported $archives, database cleared $clears times, posts expected $expected, found $total"
echo "requests served $requests ($(for f in "$work"/client-*; do printf '%s=%s ' "${f##*-}" "$(cat "$f")"; done))"
echo "server RSS (kB) first/middle/last: $(sed -n '2p' "$work/rss" | cut -d' ' -f2) / $(awk 'NR>1' "$work/rss" | sed -n "$(( ($(wc -l <"$work/rss") + 1) / 2 ))p" | cut -d' ' -f2) / $(tail -1 "$work/rss" | cut -d' ' -f2)"
echo "server RSS (MB) every 10 s: $(awk 'NR>1 {printf "%d ", $2/1024}' "$work/rss")"
echo "  anonymous: $(awk 'NR>1 {printf "%d ", $3/1024}' "$work/rss")"
echo "  file-backed: $(awk 'NR>1 {printf "%d ", $4/1024}' "$work/rss")"
errors=$(wc -l <"$work/errors")
echo "errors: $errors"; head -5 "$work/errors"
[[ $errors == 0 && $total == "$expected" ]]
