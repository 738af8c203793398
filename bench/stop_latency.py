#!/usr/bin/env python3
"""Time from "stop" to "bestmove" through the engine executable.

    bench/stop_latency.py [--engine build/pelgo] [--threads 8] [--tries 50] [--run-ms 300]

Each try starts "go infinite" on a middle-game position, lets it run, sends "stop" and
measures how long the "bestmove" line takes. Prints the median, the 95th percentile and
the worst.
"""
import argparse
import statistics
import subprocess
import time

POSITIONS = [
    "8/1ppp1ppp/p1pp1pp1/1p6/3P4/PP1PPP1P/1PPP1PPP/8 w 0 0",
    "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0",
    "8/2pp1pp1/pp1p1pp1/1p3p2/2P1P3/PP1P1PP1/1PP1PPP1/8 b 0 0",
]


def read_until(proc, prefix):
    while True:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("engine closed its output")
        if line.startswith(prefix):
            return line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default="build/pelgo")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--tries", type=int, default=50)
    ap.add_argument("--run-ms", type=int, default=300)
    args = ap.parse_args()

    proc = subprocess.Popen([args.engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    proc.stdin.write("setoption name Threads value %d\nisready\n" % args.threads)
    proc.stdin.flush()
    read_until(proc, "readyok")
    waits = []
    for i in range(args.tries):
        proc.stdin.write("position fen %s\ngo infinite\nisready\n" % POSITIONS[i % len(POSITIONS)])
        proc.stdin.flush()
        read_until(proc, "readyok")
        time.sleep(args.run_ms / 1000.0)
        t0 = time.perf_counter()
        proc.stdin.write("stop\n")
        proc.stdin.flush()
        read_until(proc, "bestmove")
        waits.append((time.perf_counter() - t0) * 1000.0)
    proc.stdin.write("quit\n")
    proc.stdin.flush()
    proc.wait()
    waits.sort()
    p95 = waits[min(len(waits) - 1, int(len(waits) * 0.95))]
    print("threads %d, %d tries: stop to bestmove median %.2f ms, 95%% %.2f ms, worst %.2f ms"
          % (args.threads, len(waits), statistics.median(waits), p95, waits[-1]))


if __name__ == "__main__":
    main()
