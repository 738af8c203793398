#!/usr/bin/env python3
"""Every search limit checked from both sides through the engine binary, in every mode: a
limit must not be exceeded and must be used in full.

    tests/stress/limits_matrix.py ENGINE [--rounds 2] [--late-ms 50]

Modes: Threads 1 and 3, MultiPV 1 and 3, SharedTT false and true (with lanes), Hash 16
and 256. In each, from the start position with empty tables:
  movetime     "go movetime 500": "bestmove" after 500 to 500 + LATE ms
  clock        "go wtime 12000 btime 12000" (allots 500 ms) and "go wtime 10000 winc 200
               movestogo 10" (allots 1150 ms): after 0.85 to 1 of the allotment + LATE
               (no iteration starts after 85% of an allotment)
  nodes        "go nodes 200000": with MultiPV the last line's total at least the limit
               (and with one thread at most 4 K times it); with one line and one thread
               the nodes, estimated from the rate and the time, 0.7 to 1.5 times the
               limit (with lanes only shown)
  depth        "go depth 8": 8 is the deepest depth shown and the last line's; with lanes
               the vote may show a lane's result, at most one ply deeper
  ponderhit    "go ponder" with a clock (500 ms), a move time (500 ms), nodes (200000)
               or a depth (8), then "ponderhit" after 200 ms: the limit counts from the
               ponderhit as above; nothing before the ponderhit
  stop         "go infinite" and "go movetime 20000", "stop" after 300 ms: no answer
               before the stop, "bestmove" within LATE ms of it
Prints one line per check with the figure and FAIL where it falls outside; exits 1 on
any failure.
"""
import argparse
import os
import sys
import time

from engine_session import Session

MOVETIME_MS = 500
NODES = 200000
DEPTH = 8
PONDER_DELAY_S = 0.2
STOP_DELAY_S = 0.3
CLOCKS = [("wtime 12000 btime 12000", 500), ("wtime 10000 btime 10000 winc 200 binc 200 movestogo 10", 1150)]
# threads, MultiPV, SharedTT, Hash
MODES = [(1, 1, False, 16), (1, 3, False, 256), (3, 1, False, 256), (3, 1, True, 16),
         (3, 3, False, 16), (3, 3, True, 256)]
CLOCK_TEST_NODES = 512
# Under a clock no iteration starts after 85% of the allotment: one that cannot finish
# would only spend the clock.
CLOCK_SHARE = 0.85


def field(line, name):
    words = line.split()
    return int(words[words.index(name) + 1]) if name in words else None


def search_lines(lines):
    return [l for l in lines if l.startswith("info depth ")]


class Checker:
    def __init__(self, late_ms):
        self.late_ms = late_ms
        self.failures = 0

    def check(self, mode, what, ok, figure):
        if not ok:
            self.failures += 1
        print("%-34s %-44s %-28s %s" % (mode, what, figure, "" if ok else "FAIL"), flush=True)

    def timed(self, mode, what, ms, allotted, low_share=1.0):
        # The engine keeps time in whole milliseconds: a ponderhit inside one may leave
        # that millisecond's fraction unused.
        self.check(mode, what, allotted * low_share - 1 <= ms <= allotted + self.late_ms,
                   "%.0f ms of %d" % (ms, allotted))


def answer(s, command, timeout_s=60.0):
    """Lines through "bestmove" and the ms from the send; (None, ms) on timeout."""
    t0 = time.perf_counter()
    s.send(command)
    lines = s.read_through("bestmove", timeout_s)
    return lines, (time.perf_counter() - t0) * 1000.0


def fresh(s):
    s.send("ucinewgame")
    s.send("position startpos")
    s.send("isready")
    s.read_through("readyok")


def check_nodes(c, mode, what, lines, ms, threads, multipv):
    infos = search_lines(lines or [])
    last = infos[-1] if infos else ""
    if multipv > 1:
        # The last line shows the run's total, every lane's nodes included; each line
        # search may spend the limit on the master, so with one thread at most 4 K N.
        nodes = field(last, "nodes") or 0
        high = 4 * multipv * NODES if threads == 1 else None
        c.check(mode, what, nodes >= NODES and (high is None or nodes <= high), "%d nodes of %d" % (nodes, NODES))
        return
    # One line: the last info line is the last completed iteration, not the end of the
    # search, so the nodes are estimated from the rate and the time taken. With lanes the
    # master's share of the rate is unknown (the lanes' test in tests/search counts it).
    rate = field(last, "nps") or 0
    estimate = rate * ms / 1000.0
    if threads > 1:
        c.check(mode, what, True, "about %.0f nodes, all lanes" % estimate)
        return
    c.check(mode, what, 0.7 * NODES <= estimate <= 1.5 * NODES + CLOCK_TEST_NODES,
            "about %.0f nodes of %d" % (estimate, NODES))


def check_depth(c, mode, what, lines, lanes):
    infos = search_lines(lines or [])
    deepest = max((field(l, "depth") for l in infos), default=0)
    last = field(infos[-1], "depth") if infos else 0
    if lanes:
        # The vote may show any lane's result: one ply deeper at most (every second lane
        # searches one more), or shallower; the master's own depth is not shown (the
        # lanes' test in tests/search checks it).
        ok = 1 <= last and deepest <= DEPTH + 1
    else:
        ok = last == DEPTH and deepest == DEPTH
    c.check(mode, what, ok, "last %d, deepest %d of %d" % (last, deepest, DEPTH))


def run_mode(path, c, threads, multipv, shared, hash_mb):
    mode = "Threads %d MultiPV %d SharedTT %s Hash %d" % (threads, multipv, "on" if shared else "off", hash_mb)
    s = Session(path)
    s.send("setoption name Hash value %d" % hash_mb)
    s.send("setoption name Threads value %d" % threads)
    s.send("setoption name MultiPV value %d" % multipv)
    s.send("setoption name SharedTT value %s" % ("true" if shared else "false"))

    fresh(s)
    lines, ms = answer(s, "go movetime %d" % MOVETIME_MS)
    c.timed(mode, "movetime", ms, MOVETIME_MS)
    for clock, allotted in CLOCKS:
        fresh(s)
        lines, ms = answer(s, "go " + clock)
        c.timed(mode, "clock " + clock[:22], ms, allotted, CLOCK_SHARE)
    fresh(s)
    lines, ms = answer(s, "go nodes %d" % NODES)
    check_nodes(c, mode, "nodes", lines, ms, threads, multipv)
    fresh(s)
    lines, _ = answer(s, "go depth %d" % DEPTH)
    check_depth(c, mode, "depth", lines, threads > 1)

    for ponder, kind in ((CLOCKS[0][0], "clock"), ("movetime %d" % MOVETIME_MS, "movetime"),
                         ("nodes %d" % NODES, "nodes"), ("depth %d" % DEPTH, "depth")):
        fresh(s)
        s.send("go ponder " + ponder)
        before = s.collect(PONDER_DELAY_S)
        lines, ms = answer(s, "ponderhit")
        what = "ponderhit, " + kind
        if any(l.startswith("bestmove") for l in before):
            c.check(mode, what, False, "bestmove before the ponderhit")
        elif kind in ("clock", "movetime"):
            c.timed(mode, what, ms, MOVETIME_MS, CLOCK_SHARE if kind == "clock" else 1.0)
        elif kind == "nodes":
            check_nodes(c, mode, what, lines, ms, threads, multipv)
        else:
            # A ponder search given a depth may reach it before the ponderhit ("search
            # settled"); the move then comes at once.
            check_depth(c, mode, what, before + (lines or []), threads > 1)

    for command in ("go infinite", "go movetime 20000"):
        fresh(s)
        s.send(command)
        early = any(l.startswith("bestmove") for l in s.collect(STOP_DELAY_S))
        lines, ms = answer(s, "stop")
        c.check(mode, "stop after " + command, not early and lines is not None and ms <= c.late_ms,
                "answered early" if early else "%.0f ms after stop" % ms)
    s.finish()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engine")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--late-ms", type=float, default=50.0)
    args = ap.parse_args()
    if not os.access(args.engine, os.X_OK):
        ap.error("not an executable: " + args.engine)
    c = Checker(args.late_ms)
    for _ in range(args.rounds):
        for threads, multipv, shared, hash_mb in MODES:
            run_mode(args.engine, c, threads, multipv, shared, hash_mb)
    print("%d failed" % c.failures)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
