#!/usr/bin/env python3
"""Reads a zip archive with Python's zipfile, a reader independent of the one that wrote it,
and prints what a test needs to check, as JSON:

    {"entries": [{"name", "dir", "method", "time": [Y, M, D, h, m, s], "utf8",
                  "extract_version", "size", "data" (hex)}...]}

Exits with 1 and a message when the archive cannot be read or an entry's CRC is wrong.
"""

import json
import sys
import zipfile


def main():
    entries = []
    with zipfile.ZipFile(sys.argv[1]) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("bad CRC in " + bad)
        for info in z.infolist():
            entries.append({
                "name": info.filename,
                "dir": info.is_dir(),
                "method": info.compress_type,
                "time": list(info.date_time),
                "utf8": bool(info.flag_bits & 0x800),
                "extract_version": info.extract_version,
                "size": info.file_size,
                "data": z.read(info).hex(),
            })
    json.dump({"entries": entries}, sys.stdout)


if __name__ == "__main__":
    main()
