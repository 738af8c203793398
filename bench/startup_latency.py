#!/usr/bin/env python3
"""Start-up and table-sizing latency through the engine executable.

    bench/startup_latency.py ENGINE [OTHER_ENGINE] [--rounds 9] [--hash 1024] [--threads 4] [--depth 10]

Four figures per engine, each the median over the rounds:
  start    process start to the first "readyok" (the shell sizes its table and loads
           the network before it reads a line); the resident size at that moment is
           shown beside it where /proc tells it
  hash     "setoption name Hash value N" to the following "readyok"
  search   in a fresh process with Threads set, the "time" field of the first search's
           first "info" line: what the search spends before it has anything to report
  depth    in the same search ("go depth D"), "go" to "bestmove": memory the tables take
           on first touch is paid here, so a start that only defers work shows up

With two engines (say the build before a change and after it) the rounds alternate
between them, the order swapping every round, and the ratio second/first is printed.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from engine_pipe import Engine, field, ms_since, search_infos


def measure_start_and_hash(path, hash_mb):
    t0 = time.perf_counter()
    engine = Engine(path)
    engine.ready()
    start_ms = ms_since(t0)
    resident = engine.resident_mb()
    t1 = time.perf_counter()
    engine.set_option("Hash", hash_mb)
    engine.ready()
    hash_ms = ms_since(t1)
    engine.quit()
    return start_ms, resident, hash_ms


def measure_first_search(path, threads, depth):
    engine = Engine(path)
    engine.set_option("Threads", threads)
    engine.ready()
    engine.send("position startpos")
    lines, depth_ms = engine.answer("go depth %d" % depth)
    engine.quit()
    return field(search_infos(lines)[0], "time"), depth_ms


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engines", nargs="+", help="one engine, or two to compare")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--hash", type=int, default=1024, help="MiB for the table-sizing figure")
    ap.add_argument("--threads", type=int, default=4, help="Threads for the first-search figures")
    ap.add_argument("--depth", type=int, default=10, help="depth of the first search")
    args = ap.parse_args()
    if len(args.engines) > 2:
        ap.error("at most two engines")
    for path in args.engines:
        if not os.access(path, os.X_OK):
            ap.error("not an executable: " + path)

    names = ["start ms", "start RSS MB", "hash %d ms" % args.hash, "search time ms (Threads %d)" % args.threads,
             "go depth %d ms" % args.depth]
    samples = [[[] for _ in names] for _ in args.engines]
    for r in range(args.rounds):
        order = list(range(len(args.engines)))
        if r % 2:
            order.reverse()
        for i in order:
            start_ms, resident, hash_ms = measure_start_and_hash(args.engines[i], args.hash)
            search_ms, depth_ms = measure_first_search(args.engines[i], args.threads, args.depth)
            for k, value in enumerate((start_ms, resident, hash_ms, search_ms, depth_ms)):
                if value is not None:
                    samples[i][k].append(value)
        print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

    medians = [[statistics.median(s) if s else None for s in per] for per in samples]
    print("%d rounds, median of each figure" % args.rounds)
    header = "%-30s" % "" + "".join("%14s" % ("engine %d" % (i + 1)) for i in range(len(args.engines)))
    if len(args.engines) == 2:
        header += "%14s" % "2/1"
    print(header)
    for k, name in enumerate(names):
        row = "%-30s" % name
        for per in medians:
            row += "%14s" % ("-" if per[k] is None else "%.1f" % per[k])
        if len(args.engines) == 2:
            a, b = medians[0][k], medians[1][k]
            row += "%14s" % ("%.3f" % (b / a) if a and b is not None else "-")
        print(row)
    for i, path in enumerate(args.engines):
        print("engine %d: %s" % (i + 1, path))


if __name__ == "__main__":
    main()
