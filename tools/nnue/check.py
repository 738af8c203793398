#!/usr/bin/python3
"""Checks a written network file against the trainer's float model.

Runs the engine's own inference (`pelgo-nnue-data eval`, network scale 100) on the
held-out records that train.py wrote with --holdout-out PREFIX, and compares the integer
scores with the model's float scores of the same positions (both r = 400 * output, the
network's raw score before NnueScale). Exits non-zero when the agreement is outside the
tolerance.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tool", required=True, help="path of pelgo-nnue-data")
    ap.add_argument("--net", required=True)
    ap.add_argument("--holdout", required=True, help="PREFIX given to train.py --holdout-out")
    ap.add_argument("--mean-tol", type=float, default=1.0, help="largest mean |difference| allowed")
    # One second-layer activation landing on the other side of a rounding step moves the
    # output by up to |weight| * 400 / 127 <= 6.3 raw units; float sums and the engine's
    # integer sums part at such ties now and then, rarely twice in one position.
    ap.add_argument("--max-tol", type=float, default=16.0, help="largest single |difference| allowed")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "engine.i32")
        subprocess.run([args.tool, "eval", "--net", args.net, "--data", args.holdout + ".bin", "--out", out],
                       check=True)
        engine = np.fromfile(out, dtype="<i4").astype(np.float64)
    model = np.fromfile(args.holdout + ".pred", dtype="<f4").astype(np.float64)
    if len(engine) != len(model) or len(engine) == 0:
        print(f"count mismatch: engine {len(engine)} model {len(model)}")
        return 1
    diff = np.abs(engine - model)
    spread = np.std(model)
    print(f"{len(engine)} held-out positions; |engine - model| in raw units (1/400 of an output unit): "
          f"mean {diff.mean():.3f}, 99th percentile {np.percentile(diff, 99):.2f}, "
          f"99.9th {np.percentile(diff, 99.9):.2f}, max {diff.max():.2f}; "
          f"model scores spread (std) {spread:.1f}; correlation {np.corrcoef(engine, model)[0, 1]:.6f}")
    ok = diff.mean() <= args.mean_tol and diff.max() <= args.max_tol
    print("agreement within tolerance" if ok else "AGREEMENT OUTSIDE TOLERANCE")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
