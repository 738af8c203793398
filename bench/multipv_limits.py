#!/usr/bin/env python3
"""Whether MultiPV searches on several threads use the limits they are given, through the
engine executable; and the resident memory of the lanes' tables.

    bench/multipv_limits.py ENGINE [ENGINE ...] [--rounds 3] [--quick]

From the start position, with empty tables ("ucinewgame") before each search, per engine
and round:
  limits   for Threads/MultiPV 1/2, 2/2, 4/3 and 8/2:
             "go movetime 2000": time to "bestmove" and the depth of the last line
             "go wtime 60000 btime 60000": the same
             "go nodes 1000000": the node figure and depth of the last line
             "go ponder wtime 20000 btime 20000", "ponderhit" after 300 ms: time from
             "ponderhit" to "bestmove" (the clock allots 833 ms)
  depth    "go movetime 1000" for Threads 1, 2, 4, 8 x MultiPV 2, 3: the deepest depth of
           any line
  memory   resident memory after "readyok" at Hash 1024: Threads 1; Threads 4 with
           SharedTT true set before Threads; set after Threads; SharedTT false; Threads 4
           and then 1
Figures are medians over the rounds. With several engines (builds before and after a
change) the rounds alternate between them, the order rotating every round.
--quick runs the limits and depth parts with a quarter of the times and nodes.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from engine_pipe import Engine, field, search_infos

LIMIT_CONFIGS = [(1, 2), (2, 2), (4, 3), (8, 2)]
DEPTH_CONFIGS = [(t, k) for t in (1, 2, 4, 8) for k in (2, 3)]
PONDER_DELAY_S = 0.3
MEMORY_HASH = 1024


def configured(path, threads, multipv):
    engine = Engine(path)
    engine.set_option("Threads", threads)
    engine.set_option("MultiPV", multipv)
    return engine


def timed_go(engine, command):
    """(ms to bestmove, depth of the last line, nodes of the last line, deepest depth)."""
    engine.new_game()
    lines, ms = engine.answer(command)
    infos = search_infos(lines)
    if not infos:
        return ms, 0, 0, 0
    return ms, field(infos[-1], "depth"), field(infos[-1], "nodes"), max(field(l, "depth") for l in infos)


def ponder_hit_ms(engine, clock_ms):
    engine.new_game()
    engine.send("go ponder wtime %d btime %d" % (clock_ms, clock_ms))
    engine.ready()
    time.sleep(PONDER_DELAY_S)
    return engine.answer("ponderhit")[1]


def measure_limits(path, scale):
    out = {}
    movetime = int(2000 * scale)
    clock = int(60000 * scale)
    nodes = int(1000000 * scale)
    ponder_clock = int(20000 * scale)
    for threads, multipv in LIMIT_CONFIGS:
        engine = configured(path, threads, multipv)
        key = (threads, multipv)
        ms, depth, _, _ = timed_go(engine, "go movetime %d" % movetime)
        out[key + ("movetime",)] = (ms, depth)
        ms, depth, _, _ = timed_go(engine, "go wtime %d btime %d" % (clock, clock))
        out[key + ("clock",)] = (ms, depth)
        _, depth, got, _ = timed_go(engine, "go nodes %d" % nodes)
        out[key + ("nodes",)] = (got, depth)
        out[key + ("ponder",)] = (ponder_hit_ms(engine, ponder_clock), 0)
        engine.quit()
    return out


def measure_depths(path, scale):
    out = {}
    for threads, multipv in DEPTH_CONFIGS:
        engine = configured(path, threads, multipv)
        out[(threads, multipv)] = timed_go(engine, "go movetime %d" % int(1000 * scale))[3]
        engine.quit()
    return out


def resident_after(path, commands):
    engine = Engine(path)
    engine.set_option("Hash", MEMORY_HASH)
    for c in commands:
        engine.send(c)
    engine.ready()
    mb = engine.resident_mb()
    engine.quit()
    return mb


MEMORY_CASES = [
    ("Threads 1", []),
    ("Threads 4, SharedTT true first", ["setoption name SharedTT value true", "setoption name Threads value 4"]),
    ("Threads 4, SharedTT true after", ["setoption name Threads value 4", "setoption name SharedTT value true"]),
    ("Threads 4, SharedTT false", ["setoption name Threads value 4"]),
    ("Threads 4, then 1", ["setoption name Threads value 4", "setoption name Threads value 1"]),
]


def measure_memory(path):
    return {name: resident_after(path, commands) for name, commands in MEMORY_CASES}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engines", nargs="+")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    for path in args.engines:
        if not os.access(path, os.X_OK):
            ap.error("not an executable: " + path)
    scale = 0.25 if args.quick else 1.0

    n = len(args.engines)
    limits = [dict() for _ in range(n)]
    depths = [dict() for _ in range(n)]
    memory = [dict() for _ in range(n)]

    def collect(into, figures):
        for k, v in figures.items():
            into.setdefault(k, []).append(v)

    for r in range(args.rounds):
        for i in [(j + r) % n for j in range(n)]:
            collect(limits[i], measure_limits(args.engines[i], scale))
            collect(depths[i], measure_depths(args.engines[i], scale))
            collect(memory[i], measure_memory(args.engines[i]))
        print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

    def med(values, k=0):
        return statistics.median(v[k] if isinstance(v, tuple) else v for v in values)

    print("%d rounds, medians%s" % (args.rounds, ", quick (a quarter of every limit)" if args.quick else ""))
    print("%-44s" % "" + "".join("%22s" % ("engine %d" % (i + 1)) for i in range(n)))

    def row(name, cells):
        print("%-44s" % name + "".join("%22s" % c for c in cells))

    for threads, multipv in LIMIT_CONFIGS:
        key = (threads, multipv)
        row("Threads %d, MultiPV %d" % key, [""] * n)
        row("  movetime: ms, last depth", ["%.0f ms, %g" % (med(limits[i][key + ("movetime",)]),
                                                         med(limits[i][key + ("movetime",)], 1)) for i in range(n)])
        row("  clock: ms, last depth", ["%.0f ms, %g" % (med(limits[i][key + ("clock",)]),
                                                      med(limits[i][key + ("clock",)], 1)) for i in range(n)])
        row("  nodes: last line's nodes, depth", ["%.0f, %g" % (med(limits[i][key + ("nodes",)]),
                                                             med(limits[i][key + ("nodes",)], 1)) for i in range(n)])
        row("  ponderhit to bestmove ms", ["%.0f" % med(limits[i][key + ("ponder",)]) for i in range(n)])
    row("movetime 1000: deepest depth", [""] * n)
    for threads, multipv in DEPTH_CONFIGS:
        row("  Threads %d, MultiPV %d" % (threads, multipv), ["%g" % med(depths[i][(threads, multipv)])
                                                              for i in range(n)])
    row("resident MB at Hash %d" % MEMORY_HASH, [""] * n)
    for name, _ in MEMORY_CASES:
        row("  " + name, ["%.0f" % med(memory[i][name]) for i in range(n)])
    for i in range(n):
        print("engine %d: %s" % (i + 1, args.engines[i]))


if __name__ == "__main__":
    main()
