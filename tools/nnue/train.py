#!/usr/bin/python3
"""Trains the engine's evaluation network on records written by `pelgo-nnue-data gen`.

The model is the engine's network: piece-square features (set A, one weight matrix shared
by both points of view) into 256 per view, the 271 volatile features into 128 per view,
768 clipped inputs, and per output bucket 16 -> 32 -> 1 with clipped activations. It is
trained in floating point with the integer arithmetic of the engine in mind (weights held
to the ranges their integer forms can take, and, for the last epochs, weights and
activations rounded to the engine's steps with straight-through gradients), then written
as a version 2 network file.

Scale: the engine scores a position with r = 400 * out (out the float output) and, at its
default NnueScale of 80, uses 0.8 * r, so 320 * out is trained to be on the scale of the
search scores in the data, which are the handcrafted evaluation's centipawns.

Run with Debian's interpreter (/usr/bin/python3) and python3-torch.
"""
import argparse
import math
import os
import struct
import sys
import time

import numpy as np

# On a shared machine OpenBLAS's own thread pool fights torch's; one thread each is faster.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import torch  # noqa: E402
import torch.nn as nn

RECORD = np.dtype([
    ("bb", "<u8", 4), ("hash", "<u8"),
    ("pw", "u1", 32), ("pb", "u1", 32), ("vw", "u1", 34), ("vb", "u1", 34),
    ("score", "<i2"), ("halfmove", "<u2"), ("noadv", "u1"), ("side", "u1"),
    ("bucket", "u1"), ("result", "i1"), ("ply", "<u2"), ("pad", "u1", 2),
])
assert RECORD.itemsize == 184

FEATURES, ACC, VFEATURES, VACC, H1, H2, BUCKETS = 256, 256, 271, 128, 16, 32, 8
INPUTS = 2 * (ACC + VACC)
ARCH_V2 = 120173417
FILE_SIZE_V2 = 305484
OUT_SCALE = 400.0      # r = 400 * out
DEFAULT_SCALE = 0.8    # NnueScale 80
ACT = 127.0            # activation 1.0 in the integer path
WQ = 64.0              # layer weight 1.0 in the integer path
WMAX = 127.0 / WQ
WMIN = -128.0 / WQ
FT_WMAX = 7.0          # keeps every accumulator sum well inside 16 bits


def load_records(paths, max_score):
    parts = []
    for p in paths:
        raw = np.fromfile(p, dtype=np.uint8)
        raw = raw[: len(raw) - len(raw) % RECORD.itemsize]
        parts.append(raw.view(RECORD))
    d = np.concatenate(parts)
    n_all = len(d)
    _, first = np.unique(d["hash"], return_index=True)
    d = d[np.sort(first)]
    d = d[np.abs(d["score"].astype(np.int32)) <= max_score]
    return d, n_all


def active_lists(bits, n, chunk=262144):
    """uint8 bitmaps [N, k] -> the set bits of each row as indices [N, m], padded with n."""
    rows = []
    width = 0
    for i in range(0, len(bits), chunk):
        b = np.unpackbits(bits[i:i + chunk], axis=1, bitorder="little")[:, :n].astype(bool)
        width = max(width, int(b.sum(1).max()) if len(b) else 0)
        idx = np.where(b, np.arange(n, dtype=np.int16), np.int16(n))
        idx.sort(axis=1)
        rows.append(idx)
    return torch.from_numpy(np.concatenate([r[:, :max(width, 1)] for r in rows]))


class RoundSTE(torch.autograd.Function):
    @staticmethod
    def forward(ctx, x):
        return torch.round(x)

    @staticmethod
    def backward(ctx, g):
        return g


def q(x, step):
    return RoundSTE.apply(x * step) / step


class Model(nn.Module):
    def __init__(self):
        super().__init__()
        # Feature rows as embedding bags (summed), with one extra all-zero row that the
        # padding of the index lists points to; the biases apart.
        self.ft = nn.EmbeddingBag(FEATURES + 1, ACC, mode="sum", padding_idx=FEATURES)
        self.ftb = nn.Parameter(torch.zeros(ACC))
        self.vf = nn.EmbeddingBag(VFEATURES + 1, VACC, mode="sum", padding_idx=VFEATURES)
        self.vfb = nn.Parameter(torch.zeros(VACC))
        self.l1 = nn.Linear(INPUTS, H1 * BUCKETS)
        self.l2w = nn.Parameter(torch.empty(BUCKETS, H2, H1))
        self.l2b = nn.Parameter(torch.zeros(BUCKETS, H2))
        self.ow = nn.Parameter(torch.empty(BUCKETS, H2))
        self.ob = nn.Parameter(torch.zeros(BUCKETS))
        with torch.no_grad():
            self.ft.weight.normal_(0, 0.1)
            self.ft.weight[FEATURES].zero_()
            self.ftb.uniform_(0.0, 0.5)
            self.vf.weight.normal_(0, 0.05)
            self.vf.weight[VFEATURES].zero_()
            self.vfb.uniform_(0.0, 0.25)
            self.l1.weight.uniform_(-1 / math.sqrt(INPUTS), 1 / math.sqrt(INPUTS))
            self.l1.bias.fill_(0.1)
            self.l2w.uniform_(-0.5, 0.5)
            self.l2b.fill_(0.1)
            self.ow.uniform_(-0.3, 0.3)
        self.quant = False

    def clip(self):
        with torch.no_grad():
            self.ft.weight.clamp_(-FT_WMAX, FT_WMAX)
            self.ft.weight[FEATURES].zero_()
            self.vf.weight.clamp_(-FT_WMAX, FT_WMAX)
            self.vf.weight[VFEATURES].zero_()
            self.l1.weight.clamp_(WMIN, WMAX)
            self.l2w.clamp_(WMIN, WMAX)
            self.ow.clamp_(WMIN, WMAX)

    def forward(self, a_stm, a_opp, v_stm, v_opp, bucket):
        qt = self.quant
        ftw = q(self.ft.weight, ACT) if qt else self.ft.weight
        ftb = q(self.ftb, ACT) if qt else self.ftb
        vfw = q(self.vf.weight, ACT) if qt else self.vf.weight
        vfb = q(self.vfb, ACT) if qt else self.vfb
        bag = nn.functional.embedding_bag
        x = torch.cat([bag(a_stm, ftw, mode="sum", padding_idx=FEATURES) + ftb,
                       bag(v_stm, vfw, mode="sum", padding_idx=VFEATURES) + vfb,
                       bag(a_opp, ftw, mode="sum", padding_idx=FEATURES) + ftb,
                       bag(v_opp, vfw, mode="sum", padding_idx=VFEATURES) + vfb], dim=1).clamp(0, 1)
        l1w = q(self.l1.weight, WQ) if qt else self.l1.weight
        l1b = q(self.l1.bias, ACT * WQ) if qt else self.l1.bias
        l2w = q(self.l2w, WQ) if qt else self.l2w
        l2b = q(self.l2b, ACT * WQ) if qt else self.l2b
        ow = q(self.ow, WQ) if qt else self.ow
        ob = q(self.ob, ACT * WQ) if qt else self.ob
        # Batches come sorted by bucket, so each bucket's layers are one dense product
        # over its own rows.
        counts = torch.bincount(bucket, minlength=BUCKETS).tolist()
        outs = []
        for b, xb in enumerate(torch.split(x, counts)):
            if xb.shape[0] == 0:
                continue
            h1 = (xb @ l1w[b * H1:(b + 1) * H1].t() + l1b[b * H1:(b + 1) * H1]).clamp(0, 1)
            if qt:
                h1 = q(h1, ACT)
            h2 = (h1 @ l2w[b].t() + l2b[b]).clamp(0, 1)
            if qt:
                h2 = q(h2, ACT)
            outs.append(h2 @ ow[b] + ob[b])
        return torch.cat(outs)


class Data:
    """The columns the trainer needs, as torch tensors, in side-to-move order."""

    def __init__(self, d):
        white = d["side"] == 0
        m = torch.from_numpy(white).unsqueeze(1)

        def lists(col_w, col_b, n):
            lw, lb = active_lists(d[col_w], n), active_lists(d[col_b], n)
            w = max(lw.shape[1], lb.shape[1])
            pad = lambda t: nn.functional.pad(t, (0, w - t.shape[1]), value=n)
            lw, lb = pad(lw), pad(lb)
            return torch.where(m, lw, lb), torch.where(m, lb, lw)

        self.a_stm, self.a_opp = lists("pw", "pb", FEATURES)
        self.v_stm, self.v_opp = lists("vw", "vb", VFEATURES)
        self.bucket = torch.from_numpy(d["bucket"].astype(np.int64))
        self.score = torch.from_numpy(d["score"].astype(np.float32))
        self.result = torch.from_numpy(d["result"].astype(np.float32))
        self.n = len(d)

    def batch(self, idx):
        """The rows idx, reordered by bucket (the model wants them so); order_of() tells the order."""
        idx = self.order_of(idx)
        return (self.a_stm[idx].long(), self.a_opp[idx].long(), self.v_stm[idx].long(), self.v_opp[idx].long(),
                self.bucket[idx], self.score[idx], self.result[idx])

    def order_of(self, idx):
        return idx[torch.argsort(self.bucket[idx], stable=True)]


def fit_k(score, result):
    """The scale K of sigmoid(score / K) that best predicts the game results."""
    s = torch.from_numpy(score.astype(np.float32))
    t = torch.from_numpy((result.astype(np.float32) + 1) / 2)
    best = None
    for k in range(60, 801, 10):
        p = torch.sigmoid(s / k).clamp(1e-6, 1 - 1e-6)
        loss = -(t * p.log() + (1 - t) * (1 - p).log()).mean().item()
        if best is None or loss < best[0]:
            best = (loss, k)
    return best[1], best[0]


def targets(score, result, k, lam):
    return lam * torch.sigmoid(score / k) + (1 - lam) * (result + 1) / 2


def evaluate(model, data, k, lam, bs=32768):
    model.eval()
    tot, n = 0.0, 0
    with torch.no_grad():
        for i in range(0, data.n, bs):
            idx = torch.arange(i, min(i + bs, data.n))
            a, ao, v, vo, b, s, r = data.batch(idx)
            p = torch.sigmoid(OUT_SCALE * DEFAULT_SCALE * model(a, ao, v, vo, b) / k)
            tot += ((p - targets(s, r, k, lam)) ** 2).sum().item()
            n += len(idx)
    model.train()
    return tot / n


def predict(model, data, bs=32768):
    model.eval()
    out = []
    with torch.no_grad():
        for i in range(0, data.n, bs):
            idx = torch.arange(i, min(i + bs, data.n))
            a, ao, v, vo, b, _, _ = data.batch(idx)
            scores = torch.empty(len(idx))
            scores[data.order_of(idx) - i] = OUT_SCALE * model(a, ao, v, vo, b)
            out.append(scores)
    model.train()
    return torch.cat(out).numpy()


def quantise(model):
    """The network file (version 2) of the model."""
    def rnd(t, scale, lo, hi):
        return np.clip(np.round(t.detach().numpy().astype(np.float64) * scale), lo, hi)

    ftw = rnd(model.ft.weight[:FEATURES], ACT, -32768, 32767).astype("<i2")      # [feature][acc]
    ftb = rnd(model.ftb, ACT, -32768, 32767).astype("<i2")
    vfw = rnd(model.vf.weight[:VFEATURES], ACT, -32768, 32767).astype("<i2")
    vfb = rnd(model.vfb, ACT, -32768, 32767).astype("<i2")
    l1w = rnd(model.l1.weight, WQ, -128, 127).astype("i1").reshape(BUCKETS, H1, INPUTS)
    # The engine shifts right (rounding down); half a step in the bias makes it round.
    half = WQ / 2
    l1b = (rnd(model.l1.bias, ACT * WQ, -2**31, 2**31 - 1) + half).astype("<i4").reshape(BUCKETS, H1)
    l2w = rnd(model.l2w, WQ, -128, 127).astype("i1")
    l2b = (rnd(model.l2b, ACT * WQ, -2**31, 2**31 - 1) + half).astype("<i4")
    ow = rnd(model.ow, WQ, -128, 127).astype("i1")
    ob = rnd(model.ob, ACT * WQ, -2**31, 2**31 - 1).astype("<i4")
    parts = [b"PGNNUE01", struct.pack("<9I", 2, ARCH_V2, FEATURES, ACC, H1, H2, BUCKETS, VFEATURES, VACC),
             ftw.tobytes(), ftb.tobytes(), vfw.tobytes(), vfb.tobytes()]
    for b in range(BUCKETS):
        parts += [l1w[b].tobytes(), l1b[b].tobytes(), l2w[b].tobytes(), l2b[b].tobytes(),
                  ow[b].tobytes(), ob[b:b + 1].tobytes()]
    blob = b"".join(parts)
    assert len(blob) == FILE_SIZE_V2, len(blob)
    return blob


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data", nargs="+", help="record files from pelgo-nnue-data gen")
    ap.add_argument("--out", required=True, help="network file to write")
    ap.add_argument("--epochs", type=int, default=30)
    ap.add_argument("--quant-epochs", type=int, default=4,
                    help="share of the run (in epochs of --epochs) trained with rounding at the end")
    ap.add_argument("--batch", type=int, default=8192)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--lambda", dest="lam", type=float, default=0.5, help="share of the search score in the target")
    ap.add_argument("--k", type=float, default=0, help="sigmoid scale in centipawns (0: fit to the data)")
    ap.add_argument("--max-score", type=int, default=3000)
    ap.add_argument("--holdout", type=int, default=50, help="one position in this many is held out")
    ap.add_argument("--holdout-out", help="write the held-out records and the model's scores of them here (.bin/.pred)")
    # The batches are small work for many small operations: on a busy machine one thread
    # runs an epoch several times faster than three that keep waiting for each other.
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--minutes", type=float, default=40, help="training time budget (data loading not counted)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--init", help="start from this state (a .pt written next to an earlier network)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    t0 = time.time()
    d, n_all = load_records(args.data, args.max_score)
    hold = (d["hash"] % np.uint64(args.holdout)) == 0
    print(f"{n_all} records read, {len(d)} distinct kept; {hold.sum()} held out", flush=True)
    k = args.k
    if k <= 0:
        k, bce = fit_k(d["score"][~hold], d["result"][~hold])
        print(f"fitted K = {k} (result cross-entropy {bce:.4f})", flush=True)
    train, val = Data(d[~hold]), Data(d[hold])

    model = Model()
    if args.init:
        model.load_state_dict(torch.load(args.init))
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    # The search scores alone as a predictor: what the network has to beat on this data.
    base = ((torch.sigmoid(val.score / k) - targets(val.score, val.result, k, args.lam)) ** 2).mean().item()
    print(f"held-out loss of the search score itself: {base:.5f}", flush=True)

    # The learning rate follows a cosine from lr down to 5% of it over the run, where the
    # run's progress is the larger of the epochs done and the time spent, so a run cut
    # short by its time budget still ends annealed; the last quant_share of it is trained
    # with rounding.
    start = time.time()
    budget = args.minutes * 60
    quant_share = args.quant_epochs / max(1, args.epochs)
    progress = 0.0
    epoch = 0
    while progress < 1.0:
        model.quant = progress >= 1.0 - quant_share
        perm = torch.randperm(train.n)
        tot, n = 0.0, 0
        for i in range(0, train.n, args.batch):
            progress = max((epoch + i / train.n) / args.epochs, (time.time() - start) / budget)
            lr = args.lr * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * min(progress, 1.0))))
            for g in opt.param_groups:
                g["lr"] = lr
            idx = perm[i:i + args.batch]
            a, ao, v, vo, b, s, r = train.batch(idx)
            p = torch.sigmoid(OUT_SCALE * DEFAULT_SCALE * model(a, ao, v, vo, b) / k)
            loss = ((p - targets(s, r, k, args.lam)) ** 2).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            model.clip()
            tot += loss.item() * len(idx)
            n += len(idx)
            if progress >= 1.0:
                break
        epoch += 1
        progress = max(epoch / args.epochs, (time.time() - start) / budget)
        vl = evaluate(model, val, k, args.lam)
        print(f"epoch {epoch}{' (rounded)' if model.quant else ''}: train {tot / n:.5f} held-out {vl:.5f} "
              f"lr {lr:.2e} {time.time() - t0:.0f}s", flush=True)

    model.quant = True
    blob = quantise(model)
    with open(args.out, "wb") as f:
        f.write(blob)
    torch.save(model.state_dict(), args.out + ".pt")
    print(f"wrote {args.out} ({len(blob)} bytes), K {k}, {time.time() - t0:.0f}s", flush=True)
    if args.holdout_out:
        d[hold].tofile(args.holdout_out + ".bin")
        predict(model, val).astype("<f4").tofile(args.holdout_out + ".pred")
        print(f"held-out records and scores in {args.holdout_out}.bin/.pred", flush=True)


if __name__ == "__main__":
    main()
