#!/usr/bin/env bash
# Whole-program export: imports a generated Mastodon archive of POSTS posts, each with one to
# three media files, runs `fennrake export` under /usr/bin/time -v and prints entries, size,
# seconds, MB/s and peak resident memory; then checks the zip with `unzip -t` and Python's
# zipfile (every CRC). The default of 50000 posts gives about 75000 entries, more than a
# zip without Zip64 end records can count.
#
# usage: bench/export_bench.sh [POSTS]              (default 50000)
# environment:
#   BIG_FILES           that many media files are grown to 1 GiB each (sparse, so the disk
#                       is only written by the export) before exporting: with 5, the export
#                       passes 4 GiB (default 0)
#   FENNRAKE_BUILD_DIR  optimised build holding src/main/fennrake (default build-bench, built
#                       with scripts/build.sh bench fennrake when the binary is missing)
#   FENNRAKE_BENCH_DIR  where the archive, database and export go (default a temporary
#                       folder that is removed afterwards)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
posts=${1:-50000}
big_files=${BIG_FILES:-0}
build=${FENNRAKE_BUILD_DIR:-$repo/build-bench}
fennrake=$build/src/main/fennrake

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

archive=$work/mastodon-$posts.zip
db=$work/db
out=$work/export.zip
python3 "$repo/scripts/gen_archive.py" mastodon-zip "$archive" --posts "$posts" --media-every 1 \
  --absolute-media-urls >/dev/null
rm -rf "$db" "$out"
FENNRAKE_LOG=warn "$fennrake" --db-path "$db" import "$archive"
if ((big_files > 0)); then
  mapfile -t media < <(find "$db/attachments" -type f)
  for f in "${media[@]:0:big_files}"; do
    truncate -s 1G "$f"
  done
fi

FENNRAKE_LOG=warn /usr/bin/time -v -o "$work/time.txt" \
  "$fennrake" --db-path "$db" export "$out" 2>"$work/log.txt"
unzip -tq "$out"
python3 - "$out" "$work/time.txt" <<'PY'
import os, re, sys, zipfile
out, timing = sys.argv[1:]
text = open(timing).read()
wall = re.search(r"Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)", text)
seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
with zipfile.ZipFile(out) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("zipfile: bad CRC in " + bad)
    entries = len(z.infolist())
    largest = max(i.file_size for i in z.infolist())
size = os.path.getsize(out)
print(f"export {entries:>7} entries  {size / 2**30:6.2f} GiB  largest entry {largest / 2**30:5.2f} GiB  "
      f"{seconds:7.2f} s  {size / 1e6 / seconds:7.1f} MB/s  peak RSS {rss_kb / 1024:6.0f} MiB  "
      "unzip -t and zipfile: ok")
PY
