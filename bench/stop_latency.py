#!/usr/bin/env python3
"""Time from "stop" to "bestmove" through the engine executable.

    bench/stop_latency.py [--engine build/pelgo] [--threads 8] [--tries 50] [--run-ms 300]

Each try starts "go infinite" on a middle-game position, lets it run, sends "stop" and
measures how long the "bestmove" line takes. Prints the median, the 95th percentile and
the worst.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from engine_pipe import Engine

POSITIONS = [
    "8/1ppp1ppp/p1pp1pp1/1p6/3P4/PP1PPP1P/1PPP1PPP/8 w 0 0",
    "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0",
    "8/2pp1pp1/pp1p1pp1/1p3p2/2P1P3/PP1P1PP1/1PP1PPP1/8 b 0 0",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default="build/pelgo")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--tries", type=int, default=50)
    ap.add_argument("--run-ms", type=int, default=300)
    args = ap.parse_args()

    engine = Engine(args.engine)
    engine.set_option("Threads", args.threads)
    engine.ready()
    waits = []
    for i in range(args.tries):
        engine.send("position fen " + POSITIONS[i % len(POSITIONS)])
        engine.send("go infinite")
        engine.ready()
        time.sleep(args.run_ms / 1000.0)
        waits.append(engine.answer("stop")[1])
    engine.quit()
    waits.sort()
    p95 = waits[min(len(waits) - 1, int(len(waits) * 0.95))]
    print("threads %d, %d tries: stop to bestmove median %.2f ms, 95%% %.2f ms, worst %.2f ms"
          % (args.threads, len(waits), statistics.median(waits), p95, waits[-1]))


if __name__ == "__main__":
    main()
