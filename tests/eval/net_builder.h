// Test networks written byte by byte in the network file format, and a plain reference
// computation of the network's score that shares no code with the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pelgo::testnet {

// kFeatures is four piece kinds times 64 squares, the k * 64 + s index used by referenceScore;
// kVolFeatures covers indices 0..270 that referenceVolatile can emit.
constexpr int kFeatures = 256, kAcc = 256, kVolFeatures = 271, kVol = 128;
// kInputs is 2 × (kAcc + kVol) = 768, the first layer's input: own accumulator, own volatile,
// their accumulator, their volatile.
constexpr int kInputs = 768, kH1 = 16, kH2 = 32, kBuckets = 8;
constexpr std::uint64_t kEmbedTestSeed = 0x5eed0e3bedull;  // the network compiled into the tests

// The same seed always yields the same sequence, so every test net and sample set follows from its
// seed alone.
struct Rng {
  std::uint64_t s;
  // Adds a fixed increment to the state, then scrambles the sum with xor-shifts and
  // multiplications; only s changes between calls.
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi inclusive.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    // The width is computed in 64 bits, so the full int32 span used for extreme biases fits; e.g.
    // range(-24, 24) returns -24 + next() % 49.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

// Tensors in the engine's order; l1W always holds 768 inputs per output (for a version 1
// network the volatile inputs are zero).
struct TestNet {
  // Version 1 files carry no volatile tensors; makeRandomNet and serialize both branch on this
  // field.
  int version = 2;
  // Indexed feature * kAcc + i: one row of kAcc weights per piece-square feature.
  std::vector<std::int16_t> ftW = std::vector<std::int16_t>(kFeatures * kAcc);
  std::vector<std::int16_t> ftB = std::vector<std::int16_t>(kAcc);
  std::vector<std::int16_t> vfW = std::vector<std::int16_t>(kVolFeatures * kVol);
  std::vector<std::int16_t> vfB = std::vector<std::int16_t>(kVol);
  // Indexed (bucket * kH1 + o) * kInputs + j, with j in the order given at kInputs.
  std::vector<std::int8_t> l1W = std::vector<std::int8_t>(kBuckets * kH1 * kInputs);
  std::vector<std::int32_t> l1B = std::vector<std::int32_t>(kBuckets * kH1);
  std::vector<std::int8_t> l2W = std::vector<std::int8_t>(kBuckets * kH2 * kH1);
  std::vector<std::int32_t> l2B = std::vector<std::int32_t>(kBuckets * kH2);
  std::vector<std::int8_t> outW = std::vector<std::int8_t>(kBuckets * kH2);
  std::vector<std::int32_t> outB = std::vector<std::int32_t>(kBuckets);
};

enum class Profile {
  Realistic,  // accumulators mostly inside the activation range, layers active
  Extreme,    // full-range values: 16-bit wrap-around, saturated activations, 32-bit wrap
};

// True for inputs fed by the volatile accumulators: 256..383 for the side to move, 640..767 for
// the other side.
inline bool isVolatileInput(int j) { return (j >= 256 && j < 384) || j >= 640; }

inline TestNet makeRandomNet(std::uint64_t seed, int version, Profile profile = Profile::Realistic) {
  TestNet n;
  n.version = version;
  // Each tensor is filled from one Rng in a fixed order, so reordering the loops changes every net
  // built from a given seed.
  Rng r{seed};
  const bool ext = profile == Profile::Extreme;
  for (auto& v : n.ftW) v = static_cast<std::int16_t>(ext ? r.range(-32768, 32767) : r.range(-24, 24));
  for (auto& v : n.ftB) v = static_cast<std::int16_t>(ext ? r.range(-32768, 32767) : r.range(-10, 110));
  // Version 1 draws no volatile values, so its later tensors differ from a version 2 net built
  // from the same seed.
  if (version == 2) {
    for (auto& v : n.vfW) v = static_cast<std::int16_t>(ext ? r.range(-32768, 32767) : r.range(-40, 40));
    for (auto& v : n.vfB) v = static_cast<std::int16_t>(ext ? r.range(-32768, 32767) : r.range(0, 90));
  }
  for (int b = 0; b < kBuckets; ++b)
    for (int o = 0; o < kH1; ++o)
      for (int j = 0; j < kInputs; ++j) {
        // These weights stay zero for version 1, and serialize omits these columns for that
        // version.
        if (version == 1 && isVolatileInput(j)) continue;
        n.l1W[(b * kH1 + o) * kInputs + j] = static_cast<std::int8_t>(ext ? r.range(-128, 127) : r.range(-12, 12));
      }
  // Extreme biases: every other one anywhere in 32 bits (sums wrap), the rest near the
  // sums' own range so that the layers still vary from position to position.
  auto bias = [&](std::size_t i, std::int64_t near, std::int64_t lo, std::int64_t hi) {
    if (!ext) return static_cast<std::int32_t>(r.range(lo, hi));
    // Odd indices span all of int32, so their sums wrap; even indices stay within ±near. Outside
    // Extreme, i is ignored.
    return static_cast<std::int32_t>(i % 2 ? r.range(INT32_MIN, INT32_MAX) : r.range(-near, near));
  };
  for (std::size_t i = 0; i < n.l1B.size(); ++i) n.l1B[i] = bias(i, 300000, -2000, 6000);
  for (auto& v : n.l2W) v = static_cast<std::int8_t>(ext ? r.range(-128, 127) : r.range(-60, 60));
  for (std::size_t i = 0; i < n.l2B.size(); ++i) n.l2B[i] = bias(i, 60000, -1000, 5000);
  // Output weights use the full int8 range in both profiles.
  for (auto& v : n.outW) v = static_cast<std::int8_t>(r.range(-128, 127));
  for (auto& v : n.outB) v = static_cast<std::int32_t>(ext ? r.range(-1000000, 1000000) : r.range(-5000, 5000));
  return n;
}

namespace bytes {
// Appends the text without its terminating zero byte.
inline void put(std::vector<unsigned char>& out, const char* text) {
  for (const char* c = text; *c; ++c) out.push_back(static_cast<unsigned char>(*c));
}
inline void u32(std::vector<unsigned char>& out, std::uint32_t v) {
  // Lowest byte first, e.g. 1 is written 01 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
template <typename T>
void le(std::vector<unsigned char>& out, const std::vector<T>& v, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    // Casting to the unsigned type keeps the shifts well defined for negatives: int16 -2 becomes
    // 0xFFFE and is written FE FF.
    const auto u = static_cast<std::make_unsigned_t<T>>(v[i]);
    for (std::size_t k = 0; k < sizeof(T); ++k) out.push_back(static_cast<unsigned char>(u >> (8 * k)));
  }
}
}  // namespace bytes

// The network file, written field by field in little-endian order.
inline std::vector<unsigned char> serialize(const TestNet& n) {
  using namespace bytes;
  std::vector<unsigned char> out;
  put(out, "PGNNUE01");
  u32(out, static_cast<std::uint32_t>(n.version));
  u32(out, n.version == 2 ? 120173417u : 257799704u);
  // In order: features, accumulator width, first and second hidden layers, buckets; version 2 then
  // adds the volatile sizes.
  for (std::uint32_t d : {256u, 256u, 16u, 32u, 8u}) u32(out, d);
  if (n.version == 2) {
    u32(out, 271);
    u32(out, 128);
  }
  le(out, n.ftW, 0, n.ftW.size());
  le(out, n.ftB, 0, n.ftB.size());
  if (n.version == 2) {
    le(out, n.vfW, 0, n.vfW.size());
    le(out, n.vfB, 0, n.vfB.size());
  }
  // Each bucket's layers are written together: first-layer rows, their biases, the second layer,
  // then the output weights and output bias.
  for (int b = 0; b < kBuckets; ++b) {
    for (int o = 0; o < kH1; ++o) {
      const std::size_t row = static_cast<std::size_t>(b * kH1 + o) * kInputs;
      if (n.version == 2) {
        le(out, n.l1W, row, kInputs);
      } else {
        // Version 1 rows hold 512 inputs, columns 0..255 and 384..639, leaving out the volatile
        // columns.
        le(out, n.l1W, row, 256);
        le(out, n.l1W, row + 384, 256);
      }
    }
    le(out, n.l1B, b * kH1, kH1);
    le(out, n.l2W, b * kH2 * kH1, kH2 * kH1);
    le(out, n.l2B, b * kH2, kH2);
    le(out, n.outW, b * kH2, kH2);
    le(out, n.outB, b, 1);
  }
  return out;
}

// ---- Reference computation, square by square --------------------------------------------

// Board as kinds: 0 white man, 1 white king, 2 black man, 3 black king, -1 empty.
struct Board {
  // Indexed 8 * row + file; k >> 1 is the colour and k & 1 marks a king.
  int sq[64];
  int side;  // 0 white, 1 black
  int halfmove;
  int noAdvance;
};

inline bool on(int r, int f) { return r >= 0 && r < 8 && f >= 0 && f < 8; }

// The volatile features active for colour c, sorted.
inline std::vector<int> referenceVolatile(const Board& b, int c) {
  auto at = [&](int r, int f) { return b.sq[8 * r + f]; };
  auto own = [&](int k) { return k >= 0 && (k >> 1) == c; };
  const int enemyMan = c == 0 ? 2 : 0;
  const int enemyKing = enemyMan + 1;
  const int fwd = c == 0 ? -1 : 1;  // own men's row step
  const int flip = c == 0 ? 0 : 56;
  std::vector<int> f;
  // threatened counts own pieces that can be captured; reach marks empty squares some own piece
  // can move to.
  int threatened = 0;
  bool reach[64] = {};
  for (int s = 0; s < 64; ++s) {
    const int k = b.sq[s];
    if (!own(k)) continue;
    const int r = s / 8, fl = s % 8, v = s ^ flip;
    // An enemy man jumping along its three step directions.
    bool manHit = false;
    // An enemy man on (r - d) jumps this piece onto the empty (r + d); with d = (-fwd, 0), that
    // man stands one row ahead in this side's forward direction.
    const int dirs[3][2] = {{-fwd, 0}, {0, 1}, {0, -1}};
    for (auto& d : dirs) {
      const int fr = r - d[0], ff = fl - d[1], lr = r + d[0], lf = fl + d[1];
      if (on(fr, ff) && at(fr, ff) == enemyMan && on(lr, lf) && at(lr, lf) < 0) manHit = true;
    }
    bool kingHit = false;
    const int rays[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
    for (auto& d : rays) {
      // The square just past the piece must be empty to land on; the scan then walks the other way
      // over empty squares, and it counts only if the first piece it meets is an enemy king.
      if (!on(r + d[0], fl + d[1]) || at(r + d[0], fl + d[1]) >= 0) continue;
      int rr = r - d[0], ff = fl - d[1];
      while (on(rr, ff) && at(rr, ff) < 0) rr -= d[0], ff -= d[1];
      if (on(rr, ff) && at(rr, ff) == enemyKing) kingHit = true;
    }
    // Features 0..63 mean capturable by a man and 64..127 capturable by a king; a piece hit both
    // ways gets both.
    if (manHit) f.push_back(v);
    if (kingHit) f.push_back(64 + v);
    if (manHit || kingHit) ++threatened;
    if ((k & 1) == 0) {
      // Men only: 128..191 when an enemy man stands directly ahead, 192..255 when every square
      // ahead to the edge is empty; a man already on the last row counts as clear.
      if (on(r + fwd, fl) && at(r + fwd, fl) == enemyMan) f.push_back(128 + v);
      bool clear = true;
      for (int rr = r + fwd; on(rr, fl); rr += fwd) clear = clear && at(rr, fl) < 0;
      if (clear) f.push_back(192 + v);
      const int steps[3][2] = {{fwd, 0}, {0, 1}, {0, -1}};
      for (auto& d : steps)
        if (on(r + d[0], fl + d[1]) && at(r + d[0], fl + d[1]) < 0) reach[8 * (r + d[0]) + fl + d[1]] = true;
    } else {
      for (auto& d : rays)
        for (int rr = r + d[0], ff = fl + d[1]; on(rr, ff) && at(rr, ff) < 0; rr += d[0], ff += d[1])
          reach[8 * rr + ff] = true;
    }
  }
  // Cumulative: threatened = 2 adds 256 and 257; 3 or more adds all three.
  for (int i = 0; i < 3; ++i)
    if (threatened > i) f.push_back(256 + i);
  const int m = static_cast<int>(std::count(reach, reach + 64, true));
  // Mobility class: m = 5 gives 260, m = 12 gives 262.
  f.push_back(m <= 2 ? 259 : m <= 6 ? 260 : m <= 11 ? 261 : 262);
  // A negative halfmove counts as 0; 45 gives 265, and 60 or more gives 266.
  f.push_back(263 + std::min(std::max(b.halfmove, 0) / 20, 3));
  // 7 gives 267, 8 gives 268, and 24 or more gives 270.
  f.push_back(267 + std::min(b.noAdvance / 8, 3));
  std::sort(f.begin(), f.end());
  return f;
}

// Keeps the low 32 bits as a signed value, so 2^31 becomes -2^31.
inline std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// The network's score of b for the side to move, from first principles.
inline int referenceScore(const TestNet& n, const Board& b, int scalePct) {
  // Sums are held in 64 bits and narrowed only where the engine's widths would wrap: at clip and
  // at wrap32.
  std::int64_t acc[2][kAcc], vol[2][kVol];
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i < kAcc; ++i) acc[v][i] = n.ftB[i];
    for (int s = 0; s < 64; ++s) {
      const int k = b.sq[s];
      if (k < 0) continue;
      // View 1 swaps the colour bit and mirrors the row, so black's accumulator sees the board as
      // white would.
      const int feature = v == 0 ? k * 64 + s : (k ^ 2) * 64 + (s ^ 56);
      for (int i = 0; i < kAcc; ++i) acc[v][i] += n.ftW[feature * kAcc + i];
    }
    // For version 1, vfB and vfW are zero, so vol stays zero and those inputs clip to 0.
    for (int i = 0; i < kVol; ++i) vol[v][i] = n.vfB[i];
    for (int feature : referenceVolatile(b, v))
      for (int i = 0; i < kVol; ++i) vol[v][i] += n.vfW[feature * kVol + i];
  }
  const int us = b.side, them = 1 - b.side;
  // Truncates to 16 bits, then clamps: 32800 wraps to -32736 and gives 0, while 300 gives 127.
  auto clip = [](std::int64_t v) { return std::clamp<std::int64_t>(static_cast<std::int16_t>(v), 0, 127); };
  std::int64_t x[kInputs];
  for (int i = 0; i < kAcc; ++i) x[i] = clip(acc[us][i]), x[384 + i] = clip(acc[them][i]);
  for (int i = 0; i < kVol; ++i) x[256 + i] = clip(vol[us][i]), x[640 + i] = clip(vol[them][i]);

  int pieces = 0;
  for (int s = 0; s < 64; ++s) pieces += b.sq[s] >= 0;
  // Four pieces per bucket: 1..4 give 0, 5..8 give 1, 9 gives 2, and 29 or more give 7.
  const int bucket = pieces == 0 ? 0 : std::min((pieces - 1) / 4, 7);

  std::int64_t h1[kH1], h2[kH2];
  for (int o = 0; o < kH1; ++o) {
    std::int64_t sum = n.l1B[bucket * kH1 + o];
    for (int j = 0; j < kInputs; ++j) sum += x[j] * n.l1W[(bucket * kH1 + o) * kInputs + j];
    // Negative sums clip to 0 after the shift; 8191 >> 6 = 127.
    h1[o] = std::clamp<std::int64_t>(wrap32(sum) >> 6, 0, 127);
  }
  for (int o = 0; o < kH2; ++o) {
    std::int64_t sum = n.l2B[bucket * kH2 + o];
    for (int j = 0; j < kH1; ++j) sum += h1[j] * n.l2W[(bucket * kH2 + o) * kH1 + j];
    h2[o] = std::clamp<std::int64_t>(wrap32(sum) >> 6, 0, 127);
  }
  std::int64_t out = n.outB[bucket];
  for (int j = 0; j < kH2; ++j) out += h2[j] * n.outW[bucket * kH2 + j];
  // Truncates toward zero: out = 1000 gives 400000 / 8128 = 49.
  std::int64_t r = std::int64_t{wrap32(out)} * 400 / 8128;
  // Truncates a second time: scalePct 80 turns 49 into 39.
  if (scalePct != 100) r = scalePct * r / 100;
  return static_cast<int>(std::clamp<std::int64_t>(r, -28000, 28000));
}

}  // namespace pelgo::testnet
