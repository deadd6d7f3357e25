#!/usr/bin/env python3
"""The page's reads, one at a time over one keep-alive connection, timed on the client.

    read_latency.py URL idle ROUNDS      ROUNDS rounds of /search and /count
    read_latency.py URL during           rounds until the one queued import has ended

A round is POST /search?q=WORD&max=25 (the page's request) then POST /count?q=WORD. Prints
the median and slowest latency of each, in milliseconds, with the number of rounds; with
`during`, only rounds that began while the import was running count, and the import's
status is checked after each round. Fails on an answer other than 200.
"""

import http.client
import json
import statistics
import sys
import time
import urllib.parse

WORD = "river"


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    mode = sys.argv[2]
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=3600)

    def ask(method, path):
        start = time.perf_counter()
        conn.request(method, path)
        answer = conn.getresponse()
        body = answer.read()
        took = time.perf_counter() - start
        if answer.status != 200:
            sys.exit(f"{method} {path}: {answer.status}")
        return took, body

    def import_status():
        _, body = ask("GET", "/status")
        queue = json.loads(body)["import_queue"]
        return queue[-1]["status"] if queue else ""

    searches, counts = [], []
    if mode == "idle":
        for _ in range(int(sys.argv[3])):
            searches.append(ask("POST", f"/search?q={WORD}&max=25")[0])
            counts.append(ask("POST", f"/count?q={WORD}")[0])
    else:
        status = import_status()
        while status == "queued":
            time.sleep(0.01)
            status = import_status()
        while status.endswith("%"):
            searches.append(ask("POST", f"/search?q={WORD}&max=25")[0])
            counts.append(ask("POST", f"/count?q={WORD}")[0])
            status = import_status()
        if status != "imported":
            sys.exit(f"import ended {status}")
    for name, times in (("search", searches), ("count", counts)):
        if not times:
            print(f"{mode:6} {name:6} no rounds")
            continue
        print(f"{mode:6} {name:6} rounds {len(times):5}  median {statistics.median(times) * 1e3:8.2f} ms"
              f"  slowest {max(times) * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
