#!/usr/bin/env python3
"""Every search limit checked from both sides through the engine binary, in every mode: a
limit must not be exceeded and must be used in full.

    tests/stress/limits_matrix.py ENGINE [--rounds 2] [--late-ms 50]

Modes: Threads 1 and 3, MultiPV 1 and 3, SharedTT false and true (with lanes), Hash 16
and 256. In each, from the start position with empty tables:
  movetime     "go movetime 500": "bestmove" after 500 to 500 + LATE ms, with one line or
               several (a move the user gives is searched to its last millisecond)
  clock        "go wtime 12000 btime 12000" (allots 500 ms) and "go wtime 10000 winc 200
               movestogo 10" (allots 1150 ms): after 0.85 to 1 of the allotment + LATE
               (no iteration starts after 85% of an allotment)
  nodes        "go nodes 200000". The limit counts the master's own nodes, in every line
               search. With MultiPV, the last line's total (all lines, all lanes): at least
               the limit, at most 4 K times it per thread; and the run ends on a line search
               that spent the limit (its nodes, the step between two lines' totals, at least
               0.7 times it) or once the lines have spent it once each. With one line, the
               last info line is the last completed iteration, not the end of the search, so
               the nodes are estimated from its rate and the time taken: 0.7 to 1.5 times
               the limit (plus the 512 nodes between two looks at the limits) with one
               thread; with lanes the estimate counts every lane, which search on until the
               master has spent the limit, so 0.7 times the limit to Threads x 2.5
  depth        "go depth 8": 8 is the deepest depth shown and the last line's; with MultiPV
               also K lines for each depth. With lanes the vote may show a lane's result:
               every second lane searches one ply more and lanes skip depths, so the
               deepest shown is 8 or 9, with one line the last at least 7, and with MultiPV
               any single line may show less (the count of lines still holds)
  ponderhit    "go ponder" with a clock (500 ms), a move time (500 ms), nodes (200000)
               or a depth (8), then "ponderhit" after 200 ms: the limit counts from the
               ponderhit as above; nothing before the ponderhit. A move time may leave the
               fraction of the millisecond in which the ponderhit came unused. The node
               figures, even the MultiPV total, include the ponder's nodes, so the nodes
               after the ponderhit are estimated from the last info line's rate (one from
               before the ponderhit where none came after it) and the time from the
               ponderhit, within the one-line bounds above (MultiPV: at most 4 K times the
               limit per thread)
  stop         "go infinite" and "go movetime 20000", "stop" after 300 ms: no answer
               before the stop, "bestmove" within LATE ms of it
Prints one line per check with the figure and FAIL where it falls outside; exits 1 on
any failure.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from engine_pipe import Engine, EngineError, field, search_infos

MOVETIME_MS = 500
NODES = 200000
DEPTH = 8
PONDER_DELAY_S = 0.2
STOP_DELAY_S = 0.3
ANSWER_TIMEOUT_S = 60.0
CLOCKS = [("wtime 12000 btime 12000", 500), ("wtime 10000 btime 10000 winc 200 binc 200 movestogo 10", 1150)]
# threads, MultiPV, SharedTT, Hash
MODES = [(1, 1, False, 16), (1, 3, False, 256), (3, 1, False, 256), (3, 1, True, 16),
         (3, 3, False, 16), (3, 3, True, 256)]
CLOCK_TEST_NODES = 512
# Under a clock no iteration starts after 85% of the allotment: one that cannot finish
# would only spend the clock.
CLOCK_SHARE = 0.85
# Estimates from a rate and a time: the rate is that of the last completed iteration.
LOW_ESTIMATE_SHARE = 0.7
HIGH_ESTIMATE_SHARE = 1.5
# The lanes have no node limit of their own and search until the master has spent its
# limit, often faster than the master: 3 lanes were seen to spend up to 4.4 times the
# limit on 8 CPUs and 6.1 times on 2.
LANES_HIGH_SHARE = 2.5
# A MultiPV run hands each line search the whole node limit; the deepening stops once a
# line is cut short by it, and the depths before cost no more than the last, so
# 4 K times the limit per thread bounds the run.
MULTIPV_NODE_FACTOR = 4


class Checker:
    def __init__(self, late_ms):
        self.late_ms = late_ms
        self.failures = 0

    def check(self, mode, what, ok, figure):
        if not ok:
            self.failures += 1
        print("%-34s %-44s %-34s %s" % (mode, what, figure, "" if ok else "FAIL"), flush=True)

    def timed(self, mode, what, ms, allotted, low):
        self.check(mode, what, low <= ms <= allotted + self.late_ms, "%.1f ms of %d" % (ms, allotted))


def answer(engine, command):
    """Lines through "bestmove" and the ms from the send; (None, ms) without an answer."""
    try:
        return engine.answer(command, timeout_s=ANSWER_TIMEOUT_S)
    except EngineError:
        return None, ANSWER_TIMEOUT_S * 1000.0


def check_nodes(c, mode, what, lines, ms, threads, multipv, after_ponderhit):
    """ms: from "go", or from "ponderhit" when after_ponderhit (lines then also hold what
    came before it)."""
    if lines is None:
        c.check(mode, what, False, "no answer")
        return
    infos = search_infos(lines)
    last = infos[-1] if infos else ""
    multipv_high = MULTIPV_NODE_FACTOR * multipv * NODES * threads
    if multipv > 1 and not after_ponderhit:
        # Each line shows the run's total so far, every lane's nodes included, so the
        # steps between them are the line searches' own nodes.
        totals = [field(l, "nodes") for l in infos if " multipv " in l] or [0]
        largest = max(b - a for a, b in zip([0] + totals, totals))
        spent = largest >= LOW_ESTIMATE_SHARE * NODES or totals[-1] >= multipv * NODES
        c.check(mode, what, spent and NODES <= totals[-1] <= multipv_high,
                "%d nodes of %d, largest line %d" % (totals[-1], NODES, largest))
        return
    estimate = (field(last, "nps") or 0) * ms / 1000.0
    if multipv > 1:
        high = multipv_high
    elif threads > 1:
        high = threads * LANES_HIGH_SHARE * NODES
    else:
        high = HIGH_ESTIMATE_SHARE * NODES + CLOCK_TEST_NODES
    whose = "all lanes" if threads > 1 else "one lane"
    c.check(mode, what, LOW_ESTIMATE_SHARE * NODES <= estimate <= high,
            "about %.0f nodes of %d, %s" % (estimate, NODES, whose))


def check_depth(c, mode, what, lines, threads, multipv):
    if lines is None:
        c.check(mode, what, False, "no answer")
        return
    infos = search_infos(lines)
    deepest = max((field(l, "depth") for l in infos), default=0)
    last = field(infos[-1], "depth") if infos else 0
    figure = "last %d, deepest %d of %d" % (last, deepest, DEPTH)
    if threads == 1:
        ok = last == DEPTH and deepest == DEPTH
    elif multipv == 1:
        ok = DEPTH - 1 <= last and DEPTH <= deepest <= DEPTH + 1
    else:
        # Any one line may show a lane's result of a depth or two less; that every depth
        # up to the limit was searched shows in the count of lines, K for each depth.
        ok = DEPTH <= deepest <= DEPTH + 1
    if multipv > 1:
        count = sum(1 for l in infos if " multipv " in l)
        figure += ", %d lines of %d" % (count, DEPTH * multipv)
        ok = ok and count == DEPTH * multipv
    c.check(mode, what, ok, figure)


def run_mode(path, c, threads, multipv, shared, hash_mb):
    mode = "Threads %d MultiPV %d SharedTT %s Hash %d" % (threads, multipv, "on" if shared else "off", hash_mb)
    engine = Engine(path)
    engine.set_option("Hash", hash_mb)
    engine.set_option("Threads", threads)
    engine.set_option("MultiPV", multipv)
    engine.set_option("SharedTT", shared)

    engine.new_game()
    lines, ms = answer(engine, "go movetime %d" % MOVETIME_MS)
    c.timed(mode, "movetime", ms, MOVETIME_MS, MOVETIME_MS)
    for clock, allotted in CLOCKS:
        engine.new_game()
        lines, ms = answer(engine, "go " + clock)
        # A whole millisecond's tolerance: the engine counts whole milliseconds.
        c.timed(mode, "clock " + clock[:22], ms, allotted, allotted * CLOCK_SHARE - 1)
    engine.new_game()
    lines, ms = answer(engine, "go nodes %d" % NODES)
    check_nodes(c, mode, "nodes", lines, ms, threads, multipv, False)
    engine.new_game()
    lines, _ = answer(engine, "go depth %d" % DEPTH)
    check_depth(c, mode, "depth", lines, threads, multipv)

    for ponder, kind in ((CLOCKS[0][0], "clock"), ("movetime %d" % MOVETIME_MS, "movetime"),
                         ("nodes %d" % NODES, "nodes"), ("depth %d" % DEPTH, "depth")):
        engine.new_game()
        engine.send("go ponder " + ponder)
        before = engine.collect(PONDER_DELAY_S)
        lines, ms = answer(engine, "ponderhit")
        what = "ponderhit, " + kind
        if any(l.startswith("bestmove") for l in before):
            c.check(mode, what, False, "bestmove before the ponderhit")
        elif kind == "clock":
            c.timed(mode, what, ms, MOVETIME_MS, MOVETIME_MS * CLOCK_SHARE - 1)
        elif kind == "movetime":
            # The ponderhit may come inside a millisecond that the engine counts whole.
            c.timed(mode, what, ms, MOVETIME_MS, MOVETIME_MS - 1)
        elif kind == "nodes":
            # The rate may have to come from before the ponderhit: with one line no info
            # line need come between the ponderhit and the end of the search.
            check_nodes(c, mode, what, None if lines is None else before + lines, ms, threads, multipv, True)
        else:
            # A ponder search given a depth may reach it before the ponderhit ("search
            # settled"); the move then comes at once.
            check_depth(c, mode, what, None if lines is None else before + lines, threads, multipv)

    for command in ("go infinite", "go movetime 20000"):
        engine.new_game()
        engine.send(command)
        early = any(l.startswith("bestmove") for l in engine.collect(STOP_DELAY_S))
        lines, ms = answer(engine, "stop")
        c.check(mode, "stop after " + command, not early and lines is not None and ms <= c.late_ms,
                "answered early" if early else "%.1f ms after stop" % ms)
    engine.quit()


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
