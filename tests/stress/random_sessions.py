#!/usr/bin/env python3
"""Randomised protocol sessions against an engine binary, meant for the thread-sanitizer
build: several lanes, several lines, every kind of limit, "stop" and "ponderhit" at random
moments.

    tests/stress/random_sessions.py ENGINE [--sessions 90] [--jobs 4] [--seed 1]
                                    [--threads 2-8] [--multipv 2-4]

Each session starts the engine, sets Threads, MultiPV, SharedTT and a small Hash at
random, and runs a few searches from the book's openings. Every "go" must be answered by
exactly one "bestmove" (none after it, checked with "isready"), within a generous time,
and the engine must end cleanly on "quit" with nothing on standard error (where the
sanitizer writes its reports). Prints one line per failed session and a summary; exits 1
when any session failed.
"""
import argparse
import concurrent.futures
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from engine_pipe import Engine, EngineError, load_openings

SEARCHES_PER_SESSION = 4


def random_go(rng):
    """(command, action, the action's delays in seconds)."""
    kind = rng.choice(["movetime", "nodes", "depth", "clock", "infinite", "ponder clock", "ponder movetime",
                       "ponder nodes"])
    if kind == "movetime":
        command = "go movetime %d" % rng.randint(20, 400)
    elif kind == "nodes":
        command = "go nodes %d" % rng.randint(2000, 60000)
    elif kind == "depth":
        command = "go depth %d" % rng.randint(3, 9)
    elif kind == "clock":
        clock = rng.randint(300, 8000)
        command = "go wtime %d btime %d" % (clock, clock)
    elif kind == "infinite":
        command = "go infinite"
    elif kind == "ponder clock":
        clock = rng.randint(300, 8000)
        command = "go ponder wtime %d btime %d" % (clock, clock)
    elif kind == "ponder movetime":
        command = "go ponder movetime %d" % rng.randint(20, 400)
    else:
        command = "go ponder nodes %d" % rng.randint(2000, 60000)
    if kind == "infinite":
        return command, "stop", [rng.uniform(0, 0.4)]
    if kind.startswith("ponder"):
        # ponderhit, then either the limits end it or a stop does
        return command, rng.choice(["ponderhit", "ponderhit stop"]), [rng.uniform(0, 0.4), rng.uniform(0, 0.3)]
    return command, rng.choice(["none", "stop"]), [rng.uniform(0, 0.3)]


def run_session(path, seed, openings, threads_range, multipv_range):
    rng = random.Random(seed)
    engine = Engine(path)
    settings = [
        "setoption name Hash value %d" % rng.choice([8, 16, 32]),
        "setoption name Threads value %d" % rng.randint(*threads_range),
        "setoption name MultiPV value %d" % rng.randint(*multipv_range),
        "setoption name SharedTT value %s" % rng.choice(["true", "false"]),
    ]
    rng.shuffle(settings)
    log = list(settings)
    try:
        for line in settings:
            engine.send(line)
        for _ in range(SEARCHES_PER_SESSION):
            engine.send("position fen " + rng.choice(openings))
            command, action, delays = random_go(rng)
            log.append("%s / %s %s" % (command, action, " ".join("%.3f" % d for d in delays)))
            engine.send(command)
            if action != "none":
                time.sleep(delays[0])
                engine.send(action.split()[0])
                if action == "ponderhit stop":
                    time.sleep(delays[1])
                    engine.send("stop")
            try:
                engine.read_through("bestmove")
            except EngineError as e:
                return "no bestmove (%s): %s" % (e, " | ".join(log))
            try:
                after = engine.ready()
            except EngineError as e:
                return "no readyok (%s): %s" % (e, " | ".join(log))
            if any(l.startswith("bestmove") for l in after):
                return "second bestmove: " + " | ".join(log)
        status = engine.quit()
        if status != 0:
            return "exit status %s: %s" % (status, " | ".join(log))
        err = engine.stderr_lines()
        if err:
            return "standard error (%s): %s" % (" | ".join(log), "\n".join(err[:40]))
        return None
    finally:
        engine.kill()


def parse_range(text):
    lo, _, hi = text.partition("-")
    return int(lo), int(hi or lo)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engine")
    ap.add_argument("--sessions", type=int, default=90)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=parse_range, default=(2, 8))
    ap.add_argument("--multipv", type=parse_range, default=(2, 4))
    args = ap.parse_args()
    openings = load_openings()
    failures = 0
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_session, args.engine, args.seed * 100003 + i, openings, args.threads,
                               args.multipv) for i in range(args.sessions)]
        for i, f in enumerate(futures):
            failure = f.result()
            if failure:
                failures += 1
                print("session %d: %s" % (i, failure), flush=True)
    print("%d sessions of %d searches, %d failed, %.0f s" % (args.sessions, SEARCHES_PER_SESSION, failures,
                                                              time.monotonic() - t0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
