/*
 * Loads a network from file bytes or from the built-in image, publishes it as the active one, and
 * scores positions with it through a thread-local stack of accumulators. applyMove only records
 * the move in the child's slot. evaluateAt then calls bringUpToDate, which walks the parent links
 * back to a slot already computed with the active network and replays the recorded moves forward.
 * It does a full refresh instead whenever a key, link or network does not match. The volatile
 * inputs are rebuilt on every evaluation, the kernels run the layers, and forwardWith scales and
 * clamps the result.
 */
#include "eval/nnue.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "eval/eval.h"
#include "eval/nnue_embedded.h"
#include "eval/nnue_kernels.h"
#include "platform/regular_file.h"

namespace pelgo::nnue {

// parseInto copies file bytes straight into int16 and int32 arrays, so the host byte order must
// match the file's.
static_assert(std::endian::native == std::endian::little, "the network file is read in place as little-endian");

namespace {

constexpr char kMagic[8] = {'P', 'G', 'N', 'N', 'U', 'E', '0', '1'};
// The setters clamp into these ranges; for example setScalePercent(500) stores 300.
constexpr int kScaleMin = 10, kScaleMax = 300, kScaleDefault = 80;
constexpr int kBlendMin = 0, kBlendMax = 100, kBlendDefault = 85;
// A raw output of 8128 becomes 400 before the percentage scale is applied.
constexpr std::int64_t kOutputScale = 400;
constexpr std::int64_t kOutputDivisor = 8128;  // 127 * 64
constexpr int kV1HalfRow = 256;                // a version-1 first-layer row holds two halves of this

// Changed only by the protocol thread while no search runs; atomics keep the readers on
// other threads well defined at no cost.
std::atomic<const Net*> g_active{nullptr};
std::atomic<bool> g_switch{true};
std::atomic<int> g_scalePct{kScaleDefault};
std::atomic<int> g_blendPct{kBlendDefault};

// Every network ever activated. A search thread may still hold a pointer to an older one,
// so none is released; the list keeps them reachable.
std::vector<std::unique_ptr<Net>>& loadedNets() {
  static std::vector<std::unique_ptr<Net>> nets;
  return nets;
}

// Each thread owns 128 slots indexed by ply. They start zeroed, so computed and pending are both 0
// and the first use of a slot refreshes it.
thread_local Accumulator t_stack[kStackSize];

// Bounds-checked reader over the bytes of a file.
struct Reader {
  const unsigned char* p;
  std::size_t left;

  // On short input nothing is copied and the read position does not move.
  bool take(void* dst, std::size_t n) {
    if (left < n) return false;
    std::memcpy(dst, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool u32(std::uint32_t& v) { return take(&v, sizeof v); }
};

bool parseInto(Net& net, const void* data, std::size_t size) {
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  // This check guarantees the first seven words (8 magic bytes plus 7 × 4 = 36) are present, which
  // is why the reads of version, arch and the five dimensions below go unchecked.
  if (size < kHeaderV1) return false;
  Reader in{static_cast<const unsigned char*>(data) + sizeof kMagic, size - sizeof kMagic};

  std::uint32_t version = 0, arch = 0;
  in.u32(version);
  in.u32(arch);
  // Only these two version/architecture pairs are accepted.
  if (!((version == 2 && arch == kArchV2) || (version == 1 && arch == kArchV1))) return false;
  const std::uint32_t dims[5] = {kFeatures, kAccWidth, kHidden1, kHidden2, kBuckets};
  for (std::uint32_t want : dims) {
    std::uint32_t d = 0;
    in.u32(d);
    if (d != want) return false;
  }
  const bool v2 = version == 2;
  if (v2) {
    std::uint32_t features = 0, width = 0;
    if (!in.u32(features) || !in.u32(width)) return false;
    if (features != kVolatileFeatures || width != kVolatileWidth) return false;
  }

  if (!in.take(net.ftWeights, sizeof net.ftWeights)) return false;
  if (!in.take(net.ftBias, sizeof net.ftBias)) return false;
  if (v2) {
    if (!in.take(net.vfWeights, sizeof net.vfWeights)) return false;
    if (!in.take(net.vfBias, sizeof net.vfBias)) return false;
  }
  for (int b = 0; b < kBuckets; ++b) {
    for (int o = 0; o < kHidden1; ++o) {
      std::int8_t* row = net.l1Weights[b][o];
      if (v2) {
        if (!in.take(row, kInputs)) return false;
      } else {
        // Version 1 has no volatile inputs: its halves land on the two piece-square blocks.
        if (!in.take(row, kV1HalfRow)) return false;
        // The first half goes to offset 0 (own accumulator) and the second to offset 256 + 128 =
        // 384 (opponent accumulator). The volatile columns keep the zeros that parse's
        // value-initialised Net gave them.
        if (!in.take(row + kAccWidth + kVolatileWidth, kV1HalfRow)) return false;
      }
    }
    if (!in.take(net.l1Bias[b], sizeof net.l1Bias[b])) return false;
    if (!in.take(net.l2Weights[b], sizeof net.l2Weights[b])) return false;
    if (!in.take(net.l2Bias[b], sizeof net.l2Bias[b])) return false;
    if (!in.take(net.outWeights[b], sizeof net.outWeights[b])) return false;
    if (!in.take(&net.outBias[b], sizeof net.outBias[b])) return false;
  }
  // Trailing bytes make the file invalid.
  return in.left == 0;
}

// For example, 1–4 pieces give bucket 0, 5–8 give 1, 24 give 5, and 29 or more give 7. An empty
// board uses 0.
int bucketFor(int pieces) { return pieces == 0 ? 0 : std::min((pieces - 1) / 4, kBuckets - 1); }

int whiteFeature(int kind, int sq) { return kind * 64 + sq; }
// The black view flips bit 1 of the kind and mirrors the row, so square 3 (row 0, file 3) becomes
// 59 (row 7, file 3).
int blackFeature(int kind, int sq) { return (kind ^ 2) * 64 + (sq ^ 56); }

template <bool Simd>
void updateAcc(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
               const std::int16_t* const* add, int nAdd) {
  if constexpr (Simd)
    kernels::updateSimd<kAccWidth>(dst, src, sub, nSub, add, nAdd);
  else
    kernels::updateScalar<kAccWidth>(dst, src, sub, nSub, add, nAdd);
}

template <bool Simd>
void refresh(const Net& net, const Position& pos, Accumulator& e) {
  // Holds at most 32 rows per view. When it fills, the batch is added and src switches to the
  // accumulator itself, so later batches add on top.
  const std::int16_t* rows[2][32];
  int n = 0;
  // Beyond 32 pieces (only a hand-made position) the rows are added in batches.
  const std::int16_t* src[2] = {net.ftBias, net.ftBias};
  for (int kind = 0; kind < kPieceKinds; ++kind) {
    for (Bitboard b = pos.bb[kind]; b; b &= b - 1) {
      const int s = std::countr_zero(b);
      rows[0][n] = net.ftWeights[whiteFeature(kind, s)];
      rows[1][n] = net.ftWeights[blackFeature(kind, s)];
      if (++n == 32) {
        for (int v = 0; v < 2; ++v) updateAcc<Simd>(e.acc[v], src[v], nullptr, 0, rows[v], n);
        src[0] = e.acc[0];
        src[1] = e.acc[1];
        n = 0;
      }
    }
  }
  // The last batch may be empty; on an empty board this leaves each view equal to the bias.
  for (int v = 0; v < 2; ++v) updateAcc<Simd>(e.acc[v], src[v], nullptr, 0, rows[v], n);
  // Stamps the slot with this position's hash and network, so later lookups accept it as computed.
  e.key = pos.hash;
  e.computed = 1;
  e.pending = 0;
  e.net = &net;
}

// Brings x up to date from the accumulators of its parent slot.
template <bool Simd>
void replay(const Net& net, Accumulator& x, const Accumulator& parent) {
  // For each view, the mover's old feature and every captured piece are subtracted and the new
  // feature is added. A promotion therefore removes a man at from and adds a king at to.
  for (int v = 0; v < 2; ++v) {
    const std::int16_t* sub[1 + kMaxCaptures];
    const auto feature = v == 0 ? whiteFeature : blackFeature;
    int nSub = 0;
    sub[nSub++] = net.ftWeights[feature(x.kindBefore, x.from)];
    for (int i = 0; i < x.capCount; ++i) sub[nSub++] = net.ftWeights[feature(x.capKind[i], x.capSq[i])];
    const std::int16_t* add[1] = {net.ftWeights[feature(x.kindAfter, x.to)]};
    updateAcc<Simd>(x.acc[v], parent.acc[v], sub, nSub, add, 1);
  }
  x.computed = 1;
  x.pending = 0;
  x.net = &net;
}

bool isComputed(const Accumulator& e, const Net& net) { return e.computed && e.net == &net; }

// Makes slot ply describe pos, replaying recorded moves where the chain of parents allows.
template <bool Simd>
void bringUpToDate(const Net& net, const Position& pos, int ply) {
  Accumulator& e = t_stack[ply];
  // A hash mismatch, or a slot that was neither computed nor recorded, cannot be replayed.
  if (e.key != pos.hash || (!e.computed && !e.pending)) {
    refresh<Simd>(net, pos, e);
    return;
  }
  if (isComputed(e, net)) return;
  if (!e.pending) {  // computed with another network
    refresh<Simd>(net, pos, e);
    return;
  }
  // Collects slots from ply back toward the nearest ancestor computed with this network.
  int chain[kStackSize];
  int length = 0;
  chain[length++] = ply;
  for (int cur = ply;;) {
    const int p = t_stack[cur].parentPly;
    // The parent index is out of range, or the parent slot was overwritten by another line (its
    // key differs from the recorded parentKey).
    if (static_cast<unsigned>(p) >= static_cast<unsigned>(kStackSize) ||
        t_stack[p].key != t_stack[cur].parentKey) {
      refresh<Simd>(net, pos, e);
      return;
    }
    if (isComputed(t_stack[p], net)) break;
    // A parent that is neither computed nor recorded, or a chain that has filled the stack, ends
    // the walk with a refresh.
    if (!t_stack[p].pending || length == kStackSize) {
      refresh<Simd>(net, pos, e);
      return;
    }
    chain[length++] = p;
    cur = p;
  }
  // Replays oldest first so each parent is ready before its child. The intermediate slots are left
  // computed for later evaluations.
  for (int i = length - 1; i >= 0; --i) {
    Accumulator& x = t_stack[chain[i]];
    replay<Simd>(net, x, t_stack[x.parentPly]);
  }
}

template <bool Simd>
int forwardWith(const Net& net, const Accumulator& e, const std::int16_t vol[2][kVolatileWidth], Color stm,
                int bucket) {
  // The side to move's accumulator and volatile block come first in the input.
  const int us = stm == White ? 0 : 1;
  const int them = us ^ 1;
  const std::int32_t out = Simd ? kernels::propagateSimd(net, e.acc[us], vol[us], e.acc[them], vol[them], bucket)
                                : kernels::propagateScalar(net, e.acc[us], vol[us], e.acc[them], vol[them], bucket);
  // For example, out = 81280 gives 4000; at scale 80 that becomes 3200, which lies inside the
  // ±28000 clamp.
  std::int64_t r = std::int64_t{out} * kOutputScale / kOutputDivisor;
  const int scale = g_scalePct.load(std::memory_order_relaxed);
  if (scale != 100) r = scale * r / 100;
  return static_cast<int>(std::clamp<std::int64_t>(r, -kNnueClamp, kNnueClamp));
}

template <bool Simd>
void volatileAccumulators(const Net& net, const Position& pos, std::int16_t vol[2][kVolatileWidth]) {
  for (int c = 0; c < 2; ++c) {
    int features[kVolatileFeatures];
    const int n = detail::volatileActive(pos, static_cast<Color>(c), features);
    const std::int16_t* rows[kVolatileFeatures];
    // Each side's volatile block is bias plus one row per active feature, recomputed on every call
    // because nothing tracks it incrementally.
    for (int i = 0; i < n; ++i) rows[i] = net.vfWeights[features[i]];
    if constexpr (Simd)
      kernels::updateSimd<kVolatileWidth>(vol[c], net.vfBias, nullptr, 0, rows, n);
    else
      kernels::updateScalar<kVolatileWidth>(vol[c], net.vfBias, nullptr, 0, rows, n);
  }
}

template <bool Simd>
int evaluateWith(const Position& pos, int ply) {
  // Acquire pairs with the release stores in parse and setActiveNet, so the network's contents are
  // visible to this thread.
  const Net* net = g_active.load(std::memory_order_acquire);
  if (!net) return 0;
  Accumulator temp;
  const Accumulator* e;
  // A ply such as -1 uses a local accumulator and leaves the stack untouched.
  if (static_cast<unsigned>(ply) >= static_cast<unsigned>(kStackSize)) {
    refresh<Simd>(*net, pos, temp);
    e = &temp;
  } else {
    bringUpToDate<Simd>(*net, pos, ply);
    e = &t_stack[ply];
  }
  alignas(64) std::int16_t vol[2][kVolatileWidth];
  volatileAccumulators<Simd>(*net, pos, vol);
  return forwardWith<Simd>(*net, *e, vol, pos.side, detail::bucketOf(pos));
}

}  // namespace

bool loadFile(const std::string& path) {
  std::FILE* f = openRegularFile(path);
  if (!f) return false;
  // A valid network has one of two sizes; anything longer is refused before reading, so a
  // huge file neither wraps the length nor gets read whole.
  long length = -1;
  // If ftell fails it returns -1, which the length check below rejects.
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length <= 0 || static_cast<unsigned long>(length) > kFileSizeV2 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  if (got != buffer.size()) return false;
  // A version-1-sized file also passes the size gate; parse checks the exact layout.
  return detail::parse(buffer.data(), buffer.size());
}

// An embedded image of size 0 fails the magic check, so the call returns false.
bool loadEmbedded() { return detail::parse(embedded::data(), embedded::size()); }

bool available() { return g_active.load(std::memory_order_acquire) != nullptr; }
void setEnabled(bool on) { g_switch.store(on, std::memory_order_relaxed); }
// True only when a network is active and the switch is on.
bool enabled() { return available() && g_switch.load(std::memory_order_relaxed); }
void setScalePercent(int pct) { g_scalePct.store(std::clamp(pct, kScaleMin, kScaleMax), std::memory_order_relaxed); }
int scalePercent() { return g_scalePct.load(std::memory_order_relaxed); }
void setBlendPercent(int pct) { g_blendPct.store(std::clamp(pct, kBlendMin, kBlendMax), std::memory_order_relaxed); }
int blendPercent() { return g_blendPct.load(std::memory_order_relaxed); }

void applyMove(const Position& child, const Move& m, std::uint64_t parentHash, int parentPly, int childPly) {
  // While disabled no moves are recorded; bringUpToDate later refreshes any slot whose key does
  // not match.
  if (!enabled()) return;
  // Nothing is recorded for out-of-range slots or an oversized capture list.
  if (static_cast<unsigned>(parentPly) >= static_cast<unsigned>(kStackSize) ||
      static_cast<unsigned>(childPly) >= static_cast<unsigned>(kStackSize) || m.capCount > kMaxCaptures)
    return;
  // The child's side to move is the mover's opponent.
  const Color mover = child.side == White ? Black : White;
  Accumulator& e = t_stack[childPly];
  e.from = m.from;
  e.to = m.to;
  if (m.isKing) {
    e.kindBefore = e.kindAfter = kingOf(mover);
  } else {
    e.kindBefore = manOf(mover);
    e.kindAfter = m.promote ? kingOf(mover) : manOf(mover);
  }
  e.capCount = m.capCount;
  // Only capCount entries are written; replay reads no further.
  std::memcpy(e.capSq, m.capSq, m.capCount);
  std::memcpy(e.capKind, m.capKind, m.capCount);
  e.parentKey = parentHash;
  e.parentPly = parentPly;
  // Marks the slot as recorded but not computed. The child hash lets bringUpToDate match it to the
  // position it is asked about.
  e.computed = 0;
  e.pending = 1;
  e.key = child.hash;
}

// The vector or scalar path is chosen at compile time.
int evaluateAt(const Position& pos, int ply) { return evaluateWith<detail::kHaveSimd>(pos, ply); }

namespace detail {

const Net* activeNet() { return g_active.load(std::memory_order_acquire); }
void setActiveNet(const Net* net) { g_active.store(net, std::memory_order_release); }

bool parse(const void* data, std::size_t size) {
  // Null data with a nonzero size is refused here; null with size 0 fails on the next check.
  if (!data && size) return false;
  // The zeroing matters for version-1 files, which leave the volatile weights and columns
  // unwritten.
  std::unique_ptr<Net> net(new (std::nothrow) Net());  // value-initialised: all zero
  if (!net || !data || !parseInto(*net, data, size)) return false;
  auto& nets = loadedNets();
  // The network joins the owning list before it is published, so the pointer readers load is
  // always owned; older networks stay alive for threads that still hold them.
  nets.push_back(std::move(net));
  g_active.store(nets.back().get(), std::memory_order_release);
  return true;
}

Accumulator& stackEntry(int ply) { return t_stack[ply]; }

// The bucket depends only on the number of occupied squares.
int bucketOf(const Position& pos) { return bucketFor(std::popcount(pos.occupied())); }

void refreshAccumulator(const Net& net, const Position& pos, Accumulator& e, bool simd) {
  if (simd)
    refresh<true>(net, pos, e);
  else
    refresh<false>(net, pos, e);
}

int forward(const Net& net, const Accumulator& e, const std::int16_t volatileAcc[2][kVolatileWidth], Color stm,
            int bucket, bool simd) {
  return simd ? forwardWith<true>(net, e, volatileAcc, stm, bucket)
              : forwardWith<false>(net, e, volatileAcc, stm, bucket);
}

int evaluateAtScalar(const Position& pos, int ply) { return evaluateWith<false>(pos, ply); }

}  // namespace detail

}  // namespace pelgo::nnue
