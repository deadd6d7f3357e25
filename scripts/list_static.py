#!/usr/bin/env python3
"""Prints the table of files that fennrake embeds and serves as its web front end.

The table is every file under static/ except static/vendor.manifest, plus the third-party files
that static/vendor.manifest maps in from node_modules. Output: one line per entry,
"<served name>\\t<absolute source path>", sorted by served name in byte order. Exits with status
1 and a message on standard error when a mapped file is missing (node_modules not installed),
when the manifest is malformed, or when two entries claim the same served name.

Manifest lines: "<served name> <path relative to the repository root>". Blank lines and lines
starting with "#" are ignored. When both end with "/", every file below that directory
(recursively) is served under the served prefix with the same relative path.

Usage: scripts/list_static.py [--root REPOSITORY_ROOT]
"""

import argparse
import os
import sys

MANIFEST = "vendor.manifest"


class TableError(Exception):
    pass


def check_served_name(name, where):
    """Served names are looked up verbatim: keep them relative, "/"-separated and plain."""
    parts = name.rstrip("/").split("/")
    if not name or name.startswith("/") or "\\" in name or any(p in ("", ".", "..") for p in parts):
        raise TableError(f"{where}: bad served name {name!r}")


def files_below(directory):
    """Relative "/"-separated paths of every file below directory, in a stable order."""
    found = []
    for top, dirs, files in os.walk(directory):
        dirs.sort()
        for f in sorted(files):
            full = os.path.join(top, f)
            found.append(os.path.relpath(full, directory).replace(os.sep, "/"))
    return found


def read_manifest(root, manifest_path):
    """Yields (served name, absolute source path) for each file the manifest maps in."""
    with open(manifest_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = f"{manifest_path}:{number}"
        fields = line.split()
        if len(fields) != 2:
            raise TableError(f"{where}: expected '<served name> <source path>', got {line!r}")
        served, source = fields
        check_served_name(served, where)
        if os.path.isabs(source) or ".." in source.split("/"):
            raise TableError(f"{where}: source path must stay inside the repository: {source!r}")
        full = os.path.join(root, source)
        if served.endswith("/") != source.endswith("/"):
            raise TableError(f"{where}: served name and source must both end with '/' or neither")
        if served.endswith("/"):
            if not os.path.isdir(full):
                raise TableError(f"{where}: missing directory {source} "
                                 "(run scripts/install.sh to install the npm packages)")
            below = files_below(full)
            if not below:
                raise TableError(f"{where}: directory {source} holds no file")
            for rel in below:
                yield served + rel, os.path.abspath(os.path.join(full, rel))
        else:
            if not os.path.isfile(full):
                raise TableError(f"{where}: missing file {source} "
                                 "(run scripts/install.sh to install the npm packages)")
            yield served, os.path.abspath(full)


def build_table(root):
    static_dir = os.path.join(root, "static")
    if not os.path.isdir(static_dir):
        raise TableError(f"no static/ folder under {root}")
    table = {}

    def add(name, path, origin):
        if name in table:
            raise TableError(f"served name {name!r} given twice ({table[name]} and {origin})")
        table[name] = path

    for rel in files_below(static_dir):
        if rel != MANIFEST:
            check_served_name(rel, "static/")
            add(rel, os.path.abspath(os.path.join(static_dir, rel)), "static/" + rel)
    manifest_path = os.path.join(static_dir, MANIFEST)
    if os.path.isfile(manifest_path):
        for name, path in read_manifest(root, manifest_path):
            add(name, path, "static/" + MANIFEST)
    return sorted(table.items(), key=lambda item: item[0].encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=default_root, help="repository root")
    args = parser.parse_args()
    try:
        table = build_table(os.path.abspath(args.root))
    except (TableError, OSError, UnicodeDecodeError) as e:
        print(f"list_static: {e}", file=sys.stderr)
        return 1
    out = sys.stdout
    for name, path in table:
        if "\t" in name or "\n" in name or "\t" in path or "\n" in path:
            print(f"list_static: tab or line break in {name!r} -> {path!r}", file=sys.stderr)
            return 1
        out.write(f"{name}\t{path}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
