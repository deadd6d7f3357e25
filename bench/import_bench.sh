#!/usr/bin/env bash
# Whole-program import speed: generates a Mastodon archive (zip) and a Twitter archive
# (data/tweets.js layout) of POSTS posts each, with media files, imports each into a fresh
# database with `fennrake import` under /usr/bin/time -v, and prints posts/s, MB/s of
# archive and peak resident memory.
#
# usage: bench/import_bench.sh [POSTS]              (default 200000)
# environment:
#   FENNRAKE_BUILD_DIR  optimised build holding src/fennrake (default build-bench, built
#                       with scripts/build.sh bench fennrake when the binary is missing)
#   FENNRAKE_BENCH_DIR  where archives and databases go (default a temporary folder that is
#                       removed afterwards; when set, generated archives are kept and reused)
#   MEDIA_EVERY, MEDIA_BYTES  every K-th post has a media file of B bytes (default 10, 16384)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
posts=${1:-200000}
media_every=${MEDIA_EVERY:-10}
media_bytes=${MEDIA_BYTES:-16384}
build=${FENNRAKE_BUILD_DIR:-$repo/build-bench}
fennrake=$build/src/fennrake

if [[ ! -x $fennrake ]]; then
  if [[ -n ${FENNRAKE_BUILD_DIR:-} ]]; then
    echo "no $fennrake; build it first" >&2
    exit 1
  fi
  "$repo/scripts/build.sh" bench fennrake
fi
if [[ -n ${FENNRAKE_BENCH_DIR:-} ]]; then
  work=$FENNRAKE_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Prints one result line for an import of `archive` (its manifest says how many posts).
run_one() {
  local kind=$1 archive=$2 manifest=$3
  local db=$work/db-$kind timing=$work/time-$kind.txt
  rm -rf "$db"
  FENNRAKE_LOG=warn /usr/bin/time -v -o "$timing" \
    "$fennrake" --db-path "$db" import "$archive" 2>"$work/log-$kind.txt"
  python3 - "$kind" "$archive" "$manifest" "$timing" "$db" <<'PY'
import json, os, re, sys
kind, archive, manifest, timing, db = sys.argv[1:]
text = open(timing).read()
wall = re.search(r"Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)", text)
seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
cpu = sum(float(re.search(name + r" time \(seconds\): ([\d.]+)", text).group(1))
          for name in ("User", "System"))
posts = json.load(open(manifest))["posts"]
size = os.path.getsize(archive)
db_size = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(db) for f in fs)
print(f"{kind:9} {posts:>7} posts  {size / 1e6:7.1f} MB archive  {seconds:7.2f} s  "
      f"{posts / seconds:9.0f} posts/s  {size / 1e6 / seconds:6.1f} MB/s  "
      f"peak RSS {rss_kb / 1024:6.0f} MiB  CPU {cpu:6.1f} s  db {db_size / 1e6:.1f} MB")
PY
}

for kind in mastodon-zip twitter-tweets; do
  archive=$work/$kind-$posts-media$media_every-$media_bytes.zip
  manifest=$archive.json
  if [[ ! -f $archive || ! -f $manifest ]]; then
    python3 "$repo/scripts/gen_archive.py" "$kind" "$archive" --posts "$posts" \
      --media-every "$media_every" --media-bytes "$media_bytes" --manifest "$manifest" >/dev/null
  fi
  run_one "${kind%%-*}" "$archive" "$manifest"
done
