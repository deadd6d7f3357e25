#!/usr/bin/env python3
"""Ratios fennrake / best peer for each figure of a peer-harness results.jsonl, and the targets.

usage: peer_ratios.py RESULTS.jsonl
For speeds (docs/s, queries/s) a ratio above 1 means fennrake is faster; for sizes, memory
and latencies a ratio below 1 means fennrake is smaller or faster.
"""
import json
import sys

CLASSES = ["term_freq", "term_rare", "and2", "phrase2", "term_range", "all_p1", "all_p200", "hist_day", "fetch25"]
ME = "fennrake"


def load(path):
    idx, qry = {}, {}
    for line in open(path):
        r = json.loads(line)
        (idx if r["phase"] == "index" else qry)[r["engine"]] = r
    return idx, qry


def best(values, lower_is_better):
    """(engine, value) of the best peer, or None."""
    peers = [(e, v) for e, v in values.items() if e != ME and v is not None]
    if not peers:
        return None
    return (min if lower_is_better else max)(peers, key=lambda p: p[1])


def main(path):
    idx, qry = load(path)
    figures = []  # (label, {engine: value}, lower_is_better)
    figures.append(("import docs/s", {e: r["docs"] / r["seconds"] for e, r in idx.items()}, False))
    figures.append(("index bytes", {e: r["index_bytes"] for e, r in idx.items()}, True))
    figures.append(("peak RSS index", {e: r.get("max_rss_kb") for e, r in idx.items()}, True))
    figures.append(("peak RSS query", {e: r.get("max_rss_kb") for e, r in qry.items()}, True))
    for c in CLASSES:
        figures.append((c + " p50", {e: r["queries"].get(c, {}).get("p50_ms") for e, r in qry.items()}, True))
    cells = []
    for label, values, lower in figures:
        mine = values.get(ME)
        b = best(values, lower)
        if mine is None or b is None or not b[1]:
            cells.append("%s n/a" % label)
            continue
        cells.append("%s %.2f (%s)" % (label, mine / b[1], b[0]))
    print("ratios fennrake / best peer: " + " | ".join(cells))

    # The targets, each as a ratio that must be at most 1 (or, for the import, at least 3).
    def ratio(values, other):
        mine, theirs = values.get(ME), values.get(other)
        return None if mine is None or not theirs else mine / theirs

    print()
    print("| target | ratio | holds |")
    print("|---|---|---|")
    speeds = figures[0][1]
    b = best(speeds, False)
    rows = []
    if ME in speeds and b:
        rows.append(("import docs/s >= 2x fastest peer (%s)" % b[0], speeds[ME] / b[1], lambda v: v >= 2))
    rss = idx.get(ME, {}).get("max_rss_kb")
    if rss:
        rows.append(("import peak RSS < 1 GB (GB)", rss * 1024 / 1e9, lambda v: v < 1))
    r = ratio(figures[1][1], "lucene")
    if r is not None:
        rows.append(("index size <= lucene", r, lambda v: v <= 1))
    for label, values, _ in figures[4:]:
        c = label.split()[0]
        r = ratio(values, "lucene")
        if r is not None:
            rows.append(("%s <= lucene" % label, r, lambda v: v <= 1))
        if c != "hist_day":
            r = ratio(values, "lucene+indexsort")
            if r is not None:
                rows.append(("%s <= 2x lucene+indexsort" % label, r, lambda v: v <= 2))
    for label, v, ok in rows:
        print("| %s | %.2f | %s |" % (label, v, "yes" if ok(v) else "no"))


if __name__ == "__main__":
    main(sys.argv[1])
