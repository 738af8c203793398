// The evaluation network: loading, settings, and the per-thread accumulator stack that
// the search feeds with every move it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"

namespace pelgo::nnue {

constexpr int kFeatures = 256;        // piece kind x square
constexpr int kAccWidth = 256;
constexpr int kVolatileFeatures = 271;
constexpr int kVolatileWidth = 128;
constexpr int kInputs = 2 * (kAccWidth + kVolatileWidth);  // 768
constexpr int kHidden1 = 16;
constexpr int kHidden2 = 32;
constexpr int kBuckets = 8;
constexpr int kStackSize = 128;

// File layout constants.
constexpr std::uint32_t kArchV1 = 257799704;
constexpr std::uint32_t kArchV2 = 120173417;
constexpr std::size_t kHeaderV1 = 36;
constexpr std::size_t kHeaderV2 = 44;
constexpr std::size_t kFileSizeV1 = 203076;
constexpr std::size_t kFileSizeV2 = 305484;

struct alignas(64) Net {
  alignas(64) std::int16_t ftWeights[kFeatures][kAccWidth];
  alignas(64) std::int16_t ftBias[kAccWidth];
  alignas(64) std::int16_t vfWeights[kVolatileFeatures][kVolatileWidth];
  alignas(64) std::int16_t vfBias[kVolatileWidth];
  alignas(64) std::int8_t l1Weights[kBuckets][kHidden1][kInputs];
  alignas(64) std::int32_t l1Bias[kBuckets][kHidden1];
  alignas(64) std::int8_t l2Weights[kBuckets][kHidden2][kHidden1];
  alignas(64) std::int32_t l2Bias[kBuckets][kHidden2];
  alignas(64) std::int8_t outWeights[kBuckets][kHidden2];
  alignas(64) std::int32_t outBias[kBuckets];
};

// One ply of a thread's accumulator stack.
struct alignas(64) Accumulator {
  alignas(64) std::int16_t acc[2][kAccWidth];  // [0] white view, [1] black view
  std::uint64_t key;
  std::uint8_t computed;
  std::uint8_t pending;
  std::int32_t parentPly;
  std::uint64_t parentKey;
  std::uint8_t from, to;
  std::uint8_t kindBefore, kindAfter;
  std::uint8_t capCount;
  std::uint8_t capSq[kMaxCaptures];
  std::uint8_t capKind[kMaxCaptures];
  // The network acc was built with: a stack outlives network loads, and accumulators of
  // another network must never be reused.
  const Net* net;
};

// Reads a whole network file; on any failure the active network stays as it was.
bool loadFile(const std::string& path);
// The network compiled into the executable; false when none is built in.
bool loadEmbedded();

bool available();
void setEnabled(bool on);
bool enabled();
void setScalePercent(int pct);
int scalePercent();
void setBlendPercent(int pct);
int blendPercent();

// Records, in slot childPly, the move m that turned the position of slot parentPly
// (hash parentHash) into child. The accumulator work waits until evaluateAt needs it.
void applyMove(const Position& child, const Move& m, std::uint64_t parentHash, int parentPly, int childPly);

// Network score for the side to move; ply is the slot describing pos, anything outside
// 0..127 evaluates without the stack. 0 when no network is active.
int evaluateAt(const Position& pos, int ply);

// Inner workings, open to the tests and the benchmark.
namespace detail {

#if defined(PELGO_AVX2)
constexpr bool kHaveSimd = true;
#else
constexpr bool kHaveSimd = false;
#endif

const Net* activeNet();
// Makes net (or none) the active network, as a successful load would; for tests that
// switch between networks they built.
void setActiveNet(const Net* net);
// The parser behind both loaders.
bool parse(const void* data, std::size_t size);

Accumulator& stackEntry(int ply);

// Active volatile features of pos seen by c; out needs room for kVolatileFeatures.
int volatileActive(const Position& pos, Color c, int* out);
int bucketOf(const Position& pos);

// The same computations on the plain scalar path and on the vector path (the scalar
// one again when the build has no vector path).
void refreshAccumulator(const Net& net, const Position& pos, Accumulator& e, bool simd);
int forward(const Net& net, const Accumulator& e, const std::int16_t volatileAcc[2][kVolatileWidth], Color stm,
            int bucket, bool simd);
int evaluateAtScalar(const Position& pos, int ply);

}  // namespace detail

}  // namespace pelgo::nnue
