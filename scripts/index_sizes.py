#!/usr/bin/env python3
"""Prints where the bytes of a fennrake database's index go: per part (term dictionary,
postings, positions, field norms, fast fields, store, deletes) and, for the parts kept one
section per field, per field; the counts of segments and documents; and, when given, the
size of the archive it was imported from and of another engine's index beside the total.

usage: scripts/index_sizes.py DB_DIR [--archive FILE] [--other NAME=MB ...]
       (DB_DIR is the folder of meta.json: `fennrake --db-path DIR` or the default
       database folder)
"""
import argparse
import json
import os
import struct
import sys
from collections import defaultdict

# Files made of one section per field: each ends with an index of its sections, before the
# footer that every file of the index carries.
PER_FIELD = {".term": "term dictionary", ".idx": "postings", ".pos": "positions",
             ".fieldnorm": "field norms"}
WHOLE = {".fast": "fast fields", ".store": "store", ".del": "deletes"}
FOOTER_MAGIC_LEN = 4 + 4  # json_len, magic


def read_vint(data, pos):
    """The engine's vint: 7 bits a byte, least significant first, the last byte's top bit set."""
    value, shift = 0, 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b & 0x80:
            return value, pos


def body_of(data):
    json_len = struct.unpack_from("<I", data, len(data) - FOOTER_MAGIC_LEN)[0]
    return data[:len(data) - FOOTER_MAGIC_LEN - json_len]


def sections(path):
    """(field number, bytes) of each section of a per-field file."""
    with open(path, "rb") as f:
        body = body_of(f.read())
    index_len = struct.unpack_from("<I", body, len(body) - 4)[0]
    index_start = len(body) - 4 - index_len
    count, pos = read_vint(body, index_start)
    starts, start = [], 0
    for _ in range(count):
        delta, pos = read_vint(body, pos)
        start += delta
        field = struct.unpack_from("<I", body, pos)[0]
        _, pos = read_vint(body, pos + 4)
        starts.append((start, field))
    out = []
    for i, (start, field) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else index_start
        out.append((field, end - start))
    return out


def mb(n):
    return f"{n / 1e6:10.1f} MB"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("db")
    ap.add_argument("--archive")
    ap.add_argument("--other", action="append", default=[], metavar="NAME=MB")
    args = ap.parse_args()
    try:
        with open(os.path.join(args.db, "meta.json")) as f:
            meta = json.load(f)
    except (OSError, ValueError) as e:
        sys.exit(f"no readable meta.json in {args.db}: {e}")
    names = [field["name"] for field in meta["schema"]]
    live = {seg["segment_id"].replace("-", "") for seg in meta["segments"]}
    docs = sum(seg["max_doc"] for seg in meta["segments"])

    parts = defaultdict(int)
    by_field = defaultdict(lambda: defaultdict(int))
    for name in os.listdir(args.db):
        seg, dot, ext = name.partition(".")
        if seg not in live or not dot:
            continue
        ext = "." + ext
        path = os.path.join(args.db, name)
        if ext in PER_FIELD:
            part = PER_FIELD[ext]
            parts[part] += os.path.getsize(path)
            try:
                split = sections(path)
            except (struct.error, IndexError) as e:
                print(f"{name}: damaged section index ({e}); counted whole", file=sys.stderr)
                split = []
            for field, size in split:
                by_field[part][names[field] if field < len(names) else f"#{field}"] += size
        elif ext.endswith(".del"):
            parts["deletes"] += os.path.getsize(path)
        elif ext in WHOLE:
            parts[WHOLE[ext]] += os.path.getsize(path)
    total = sum(parts.values())

    print(f"{len(meta['segments'])} segments, {docs} documents, index {mb(total).strip()}")
    for part in ["term dictionary", "postings", "positions", "store", "fast fields",
                 "field norms", "deletes"]:
        if part not in parts:
            continue
        print(f"  {part:18s}{mb(parts[part])}  {parts[part] / total * 100:5.1f}%")
        fields = sorted(by_field.get(part, {}).items(), key=lambda kv: -kv[1])
        for field, size in fields:
            if size >= total / 1000:
                print(f"    {field:16s}{mb(size)}")
    if args.archive:
        size = os.path.getsize(args.archive)
        print(f"archive {os.path.basename(args.archive)}: {mb(size).strip()}, "
              f"index / archive {total / size:.2f}")
    for other in args.other:
        name, _, value = other.partition("=")
        print(f"{name}: {float(value):.1f} MB, index / {name} {total / 1e6 / float(value):.2f}")


if __name__ == "__main__":
    main()
