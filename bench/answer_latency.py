#!/usr/bin/env python3
"""Table readiness and answer times through the engine executable.

    bench/answer_latency.py ENGINE [ENGINE ...] [--rounds 5] [--hashes 192,1024,4096]
                            [--games 2] [--plies 40] [--movetime 50]

Per engine, over all rounds:
  start       process start to the first "readyok" (median)
  hash        "setoption name Hash value 1024" to "readyok" (median)
  newgame     at Hash 1024, after a 100 ms search, "ucinewgame" to "readyok" (median)
  answers     for each Hash, self-play from the book's openings, GAMES games of PLIES
              plies per round, "ucinewgame" and "isready" before each game: the time from
              "go movetime M" to "bestmove", as median, 99th percentile and slowest
  depth       a fresh process at the default Hash, "go movetime 3" on a small endgame:
              the depth of the last "info" line (0 without one) and the moves played

With several engines (say builds before and after a change) the rounds alternate between
them, the order rotating every round, so that the machine's load falls on all alike.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from engine_pipe import Engine, field, load_openings, ms_since, search_infos

SHALLOW_FEN = "8/7p/2p5/8/2P5/8/7P/8 w 0 0"
SIZING_HASH = 1024


def measure_readiness(path):
    t0 = time.perf_counter()
    engine = Engine(path)
    engine.ready()
    start_ms = ms_since(t0)
    t0 = time.perf_counter()
    engine.set_option("Hash", SIZING_HASH)
    engine.ready()
    hash_ms = ms_since(t0)
    # A search first, so that the table has been written when it is cleared.
    engine.send("position startpos")
    engine.answer("go movetime 100")
    engine.ready()
    t0 = time.perf_counter()
    engine.send("ucinewgame")
    engine.ready()
    newgame_ms = ms_since(t0)
    engine.quit()
    return start_ms, hash_ms, newgame_ms


def play_games(path, hash_mb, openings, games, plies, movetime):
    """Answer times in ms of one process playing both sides."""
    engine = Engine(path)
    engine.set_option("Hash", hash_mb)
    engine.ready()
    answers = []
    for fen in openings[:games]:
        engine.send("ucinewgame")
        engine.ready()
        moves = []
        for _ in range(plies):
            engine.send("position fen %s%s" % (fen, " moves " + " ".join(moves) if moves else ""))
            lines, ms = engine.answer("go movetime %d" % movetime)
            answers.append(ms)
            move = lines[-1].split()[1]
            if move == "0000":
                break
            moves.append(move)
    engine.quit()
    return answers


def measure_shallow(path):
    engine = Engine(path)
    engine.ready()
    engine.send("position fen " + SHALLOW_FEN)
    lines, _ = engine.answer("go movetime 3")
    engine.quit()
    infos = search_infos(lines)
    return (field(infos[-1], "depth") if infos else 0), lines[-1].split()[1]


def percentile(values, share):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    rank = max(1, int(-(-share * len(ordered) // 100)))
    return ordered[rank - 1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engines", nargs="+")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--hashes", default="192,1024,4096")
    ap.add_argument("--games", type=int, default=2)
    ap.add_argument("--plies", type=int, default=40)
    ap.add_argument("--movetime", type=int, default=50)
    args = ap.parse_args()
    for path in args.engines:
        if not os.access(path, os.X_OK):
            ap.error("not an executable: " + path)
    hashes = [int(h) for h in args.hashes.split(",") if h]
    openings = load_openings()

    n = len(args.engines)
    ready = [[[], [], []] for _ in range(n)]
    answers = [{h: [] for h in hashes} for _ in range(n)]
    depths = [[] for _ in range(n)]
    moves = [{} for _ in range(n)]
    for r in range(args.rounds):
        chosen = [openings[(r * args.games + g) % len(openings)] for g in range(args.games)]
        order = [(i + r) % n for i in range(n)]
        for i in order:
            for k, value in enumerate(measure_readiness(args.engines[i])):
                ready[i][k].append(value)
            depth, move = measure_shallow(args.engines[i])
            depths[i].append(depth)
            moves[i][move] = moves[i].get(move, 0) + 1
        for h in hashes:
            for i in order:
                answers[i][h] += play_games(args.engines[i], h, chosen, args.games, args.plies, args.movetime)
        print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

    print("%d rounds; readiness figures are medians, answers pooled over all rounds" % args.rounds)
    print("%-34s" % "" + "".join("%16s" % ("engine %d" % (i + 1)) for i in range(n)))

    def row(name, cells):
        print("%-34s" % name + "".join("%16s" % c for c in cells))

    row("start to readyok ms", ["%.1f" % statistics.median(ready[i][0]) for i in range(n)])
    row("Hash %d to readyok ms" % SIZING_HASH, ["%.1f" % statistics.median(ready[i][1]) for i in range(n)])
    row("ucinewgame to readyok ms", ["%.1f" % statistics.median(ready[i][2]) for i in range(n)])
    for h in hashes:
        row("Hash %d answers (of %d)" % (h, len(answers[0][h])), ["" for _ in range(n)])
        for name, pick in (("median", statistics.median), ("99th percentile", lambda v: percentile(v, 99)),
                           ("slowest", max)):
            row("  %s ms" % name, ["%.1f" % pick(answers[i][h]) for i in range(n)])
    row("movetime 3 depth (median)", ["%g" % statistics.median(depths[i]) for i in range(n)])
    row("movetime 3 depth (lowest)", ["%d" % min(depths[i]) for i in range(n)])
    for i in range(n):
        played = ", ".join("%s %d" % kv for kv in sorted(moves[i].items()))
        print("engine %d: %s  (movetime 3 played: %s)" % (i + 1, args.engines[i], played))


if __name__ == "__main__":
    main()
