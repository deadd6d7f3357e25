#!/usr/bin/env bash
# Import speed of an archive's likes beside its tweets: generates a Twitter archive of POSTS
# tweets (data/tweets.js layout, every 10th with a 16 KiB media file) and the same archive
# with LIKES likes in data/like.js, imports each RUNS times into a fresh database with
# `fennrake import`, and prints the median wall time, records/s and the time per tweet and
# per like (the likes' share is the difference of the two imports).
#
# usage: bench/import_likes_bench.sh [POSTS] [LIKES] [RUNS]      (default 10000 10000 3)
# environment: FENNRAKE_BUILD_DIR as for bench/import_bench.sh (default build-bench).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
posts=${1:-10000}
likes=${2:-10000}
runs=${3:-3}
build=${FENNRAKE_BUILD_DIR:-$repo/build-bench}
fennrake=$build/src/fennrake

if [[ ! -x $fennrake ]]; then
  if [[ -n ${FENNRAKE_BUILD_DIR:-} ]]; then
    echo "no $fennrake; build it first" >&2
    exit 1
  fi
  "$repo/scripts/build.sh" bench fennrake
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$repo/scripts/gen_archive.py" twitter-tweets "$work/tweets.zip" --posts "$posts" \
  --media-every 10 --media-bytes 16384 >/dev/null
python3 "$repo/scripts/gen_archive.py" twitter-tweets "$work/likes.zip" --posts "$posts" \
  --media-every 10 --media-bytes 16384 --likes "$likes" >/dev/null

# The median wall time of RUNS imports of `archive` into a fresh database, in seconds.
median_import() {
  local archive=$1 times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/db"
    local start end
    start=$(date +%s.%N)
    FENNRAKE_LOG=warn "$fennrake" --db-path "$work/db" import "$archive" 2>"$work/log.txt"
    end=$(date +%s.%N)
    times+=("$(python3 -c "print($end - $start)")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

tweets_only=$(median_import "$work/tweets.zip")
with_likes=$(median_import "$work/likes.zip")
tail -n 1 "$work/log.txt"
python3 - "$posts" "$likes" "$tweets_only" "$with_likes" <<'PY'
import sys
posts, likes = int(sys.argv[1]), int(sys.argv[2])
alone, both = float(sys.argv[3]), float(sys.argv[4])
print(f"{posts} tweets alone:         {alone:6.2f} s  {posts / alone:8.0f} records/s  "
      f"{alone / posts * 1e6:6.1f} us per tweet")
print(f"{posts} tweets + {likes} likes: {both:6.2f} s  {(posts + likes) / both:8.0f} records/s  "
      f"{(both - alone) / likes * 1e6:6.1f} us per like")
PY
