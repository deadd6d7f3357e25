#!/usr/bin/env bash
# Peak memory of imports that hostile or odd archives provoke: each archive is generated,
# imported into a fresh database with `fennrake import` under /usr/bin/time -v, and one
# line prints its peak resident memory, the database's size on disk and the import's
# summary.
#
#   bomb-media     a Twitter zip whose media file is GIB GiB of zeros (about 1 MB packed)
#   bomb-nested    the same file inside a zip of media inside the archive
#   bomb-account   data/account.js of GIB GiB of zeros
#   long-post      a Mastodon zip with one post of POST_MB MB of text
#   tiny-media     MEDIA_FILES media files of one byte each (disk use per file)
#
# usage: bench/hostile_import_bench.sh [case...]      (default: all)
# environment:
#   FENNRAKE_BUILD_DIR  optimised build holding src/fennrake (default build-bench, built
#                       with scripts/build.sh bench fennrake when the binary is missing)
#   FENNRAKE_BENCH_DIR  where archives and databases go (default a temporary folder that is
#                       removed afterwards; when set, generated archives are kept and reused)
#   GIB (default 1), POST_MB (default 100), MEDIA_FILES (default 200000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
gib=${GIB:-1}
post_mb=${POST_MB:-100}
media_files=${MEDIA_FILES:-200000}
build=${FENNRAKE_BUILD_DIR:-$repo/build-bench}
fennrake=$build/src/fennrake
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(bomb-media bomb-nested bomb-account long-post tiny-media)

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

# Writes the archive of case $1 to $2 unless it is there already.
generate() {
  [[ -f $2 ]] && return 0
  python3 - "$1" "$2.part" "$gib" "$post_mb" "$media_files" <<'PY'
import io, json, random, sys, zipfile
case, path, gib, post_mb, media_files = sys.argv[1], sys.argv[2], int(sys.argv[3]), \
    int(sys.argv[4]), int(sys.argv[5])
tweet = {"tweet": {"id": "1", "id_str": "1", "created_at": "Wed Oct 10 20:19:24 +0000 2018",
                   "full_text": "a tweet with media",
                   "entities": {"media": [{"media_url": "https://x/bomb.jpg", "type": "photo"}]}}}
tweets_js = "window.YTD.tweets.part0 = " + json.dumps([tweet])

def zeros(zf, name, size):
    with zf.open(name, "w", force_zip64=True) as f:
        chunk = bytes(1 << 20)
        for _ in range(size >> 20):
            f.write(chunk)

with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    if case == "bomb-media":
        z.writestr("data/tweets.js", tweets_js)
        zeros(z, "data/tweets_media/1-bomb.jpg", gib << 30)
    elif case == "bomb-nested":
        z.writestr("data/tweets.js", tweets_js)
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as iz:
            zeros(iz, "1-bomb.jpg", gib << 30)
        z.writestr(zipfile.ZipInfo("tweet_media/media.zip"), inner.getvalue(),
                   compress_type=zipfile.ZIP_STORED)
    elif case == "bomb-account":
        z.writestr("data/tweets.js", tweets_js)
        zeros(z, "data/account.js", gib << 30)
    elif case == "long-post":
        rng = random.Random(7)
        words = ["w%d" % rng.randrange(50000) for _ in range(4096)]
        parts, size = [], 0
        while size < post_mb * 1000000:
            piece = " ".join(rng.choice(words) for _ in range(2000)) + " "
            parts.append(piece)
            size += len(piece)
        text = "".join(parts)[: post_mb * 1000000]
        note = {"id": "https://m.example/users/a/statuses/1", "type": "Note",
                "url": "https://m.example/@a/1", "published": "2022-11-05T12:34:56Z",
                "attributedTo": "https://m.example/users/a", "content": text,
                "to": ["https://www.w3.org/ns/activitystreams#Public"], "cc": []}
        outbox = {"orderedItems": [{"type": "Create", "object": note}]}
        z.writestr("outbox.json", json.dumps(outbox))
    elif case == "tiny-media":
        z.writestr("outbox.json", json.dumps({"orderedItems": []}))
        for i in range(media_files):
            z.writestr("media_attachments/files/%d.bin" % i, b"x")
    else:
        sys.exit("unknown case " + case)
PY
  mv "$2.part" "$2"
}

for c in "${cases[@]}"; do
  archive=$work/$c.zip
  generate "$c" "$archive"
  db=$work/db-$c
  rm -rf "$db"
  status=0
  FENNRAKE_LOG=warn /usr/bin/time -v -o "$work/time-$c.txt" \
    "$fennrake" --db-path "$db" import "$archive" 2>"$work/log-$c.txt" || status=$?
  rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-$c.txt")
  db_kb=$(du -sk "$db" | cut -f1)
  files=$(find "$db/attachments" -type f 2>/dev/null | wc -l)
  summary=$(grep -F "$archive" "$work/log-$c.txt" | tail -n 1 | sed 's/^.*": //')
  printf '%-13s archive %8.1f MB  peak RSS %6d MiB  db %8.1f MiB (%d attachment files)  exit %d\n' \
    "$c" "$(echo "$(stat -c %s "$archive") / 1000000" | bc -l)" "$((rss_kb / 1024))" \
    "$(echo "$db_kb / 1024" | bc -l)" "$files" "$status"
  echo "              $summary"
  grep -E "refused|is larger than|searchable and shown" "$work/log-$c.txt" | head -n 2 |
    sed 's/^/              /' || true
done
