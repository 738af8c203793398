#include "eval/nnue_kernels.h"

#include <algorithm>

#if defined(PELGO_AVX2)
#include <immintrin.h>
#endif

namespace pelgo::nnue::kernels {

namespace {

constexpr int kLayerShift = 6;
constexpr int kActivationMax = 127;

std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t activate(std::int32_t sum) { return std::clamp(sum >> kLayerShift, 0, kActivationMax); }

// Input layout of the first layer: own accumulator, own volatile, then the opponent's.
struct Segment {
  const std::int16_t* src;
  int offset;
  int width;
};

// One row into a running sum, wrapping modulo 2^16. Kept out of line: inlined into the
// loop over rows, the compiler fuses rows pairwise and stops vectorising.
template <int N, bool Subtract>
[[gnu::noinline]] void applyRow(std::int16_t* __restrict v, const std::int16_t* __restrict row) {
  for (int i = 0; i < N; ++i) v[i] = static_cast<std::int16_t>(Subtract ? v[i] - row[i] : v[i] + row[i]);
}

}  // namespace

template <int N>
void updateScalar(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
                  const std::int16_t* const* add, int nAdd) {
  std::int16_t v[N];  // dst may be src
  std::copy(src, src + N, v);
  for (int k = 0; k < nSub; ++k) applyRow<N, true>(v, sub[k]);
  for (int k = 0; k < nAdd; ++k) applyRow<N, false>(v, add[k]);
  std::copy(v, v + N, dst);
}

namespace {

// Inputs are at most 127 and weights at least -128, so the products of one row never
// overflow 32 bits; only the bias is added with wrap-around.
template <int N>
std::int32_t dot(const std::uint8_t* x, const std::int8_t* w) {
  std::int32_t sum = 0;
  for (int j = 0; j < N; ++j) sum += x[j] * w[j];
  return sum;
}

}  // namespace

std::int32_t propagateScalar(const Net& net, const std::int16_t* accStm, const std::int16_t* volStm,
                             const std::int16_t* accOpp, const std::int16_t* volOpp, int bucket) {
  std::uint8_t x[kInputs];
  const Segment segs[4] = {{accStm, 0, kAccWidth},
                           {volStm, kAccWidth, kVolatileWidth},
                           {accOpp, kAccWidth + kVolatileWidth, kAccWidth},
                           {volOpp, 2 * kAccWidth + kVolatileWidth, kVolatileWidth}};
  for (const Segment& s : segs)
    for (int i = 0; i < s.width; ++i)
      x[s.offset + i] = static_cast<std::uint8_t>(std::clamp<int>(s.src[i], 0, kActivationMax));

  std::uint8_t h1[kHidden1];
  for (int o = 0; o < kHidden1; ++o)
    h1[o] = static_cast<std::uint8_t>(activate(wrapAdd(dot<kInputs>(x, net.l1Weights[bucket][o]), net.l1Bias[bucket][o])));

  std::uint8_t h2[kHidden2];
  for (int o = 0; o < kHidden2; ++o)
    h2[o] = static_cast<std::uint8_t>(activate(wrapAdd(dot<kHidden1>(h1, net.l2Weights[bucket][o]), net.l2Bias[bucket][o])));

  return wrapAdd(dot<kHidden2>(h2, net.outWeights[bucket]), net.outBias[bucket]);
}

#if defined(PELGO_AVX2)

namespace {

constexpr int kLanes16 = 16;  // 16-bit lanes per register
constexpr int kBlockRegs = 8;  // registers kept live while a block of rows is summed

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Clamps 32 accumulator lanes to 0..127 and packs them into 32 bytes, in order.
inline void packActivations(std::uint8_t* out, const std::int16_t* in, int width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi16(kActivationMax);
  for (int i = 0; i < width; i += 2 * kLanes16) {
    const __m256i a = _mm256_min_epi16(_mm256_max_epi16(load(in + i), zero), top);
    const __m256i b = _mm256_min_epi16(_mm256_max_epi16(load(in + i + kLanes16), zero), top);
    // packus interleaves the 128-bit halves; the permute restores lane order.
    store(out + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
}

// u8 x i8 products, adjacent pairs added in 16 bits (cannot saturate: inputs are at most
// 127 and weights at least -128), then widened to 32-bit pair sums.
inline __m256i dot32(__m256i x, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1));
}

// Four registers of eight 32-bit partial sums -> the four totals.
inline __m128i hsum4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

inline __m128i activate4(__m128i sum) {
  const __m128i v = _mm_srai_epi32(sum, kLayerShift);
  return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(kActivationMax));
}

}  // namespace

template <int N>
void updateSimd(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
                const std::int16_t* const* add, int nAdd) {
  static_assert(N % (kBlockRegs * kLanes16) == 0);
  for (int base = 0; base < N; base += kBlockRegs * kLanes16) {
    __m256i r[kBlockRegs];
    for (int j = 0; j < kBlockRegs; ++j) r[j] = load(src + base + j * kLanes16);
    for (int k = 0; k < nSub; ++k)
      for (int j = 0; j < kBlockRegs; ++j) r[j] = _mm256_sub_epi16(r[j], load(sub[k] + base + j * kLanes16));
    for (int k = 0; k < nAdd; ++k)
      for (int j = 0; j < kBlockRegs; ++j) r[j] = _mm256_add_epi16(r[j], load(add[k] + base + j * kLanes16));
    for (int j = 0; j < kBlockRegs; ++j) store(dst + base + j * kLanes16, r[j]);
  }
}

std::int32_t propagateSimd(const Net& net, const std::int16_t* accStm, const std::int16_t* volStm,
                           const std::int16_t* accOpp, const std::int16_t* volOpp, int bucket) {
  alignas(32) std::uint8_t x[kInputs];
  packActivations(x, accStm, kAccWidth);
  packActivations(x + kAccWidth, volStm, kVolatileWidth);
  packActivations(x + kAccWidth + kVolatileWidth, accOpp, kAccWidth);
  packActivations(x + 2 * kAccWidth + kVolatileWidth, volOpp, kVolatileWidth);

  // First layer: four outputs at a time over the 24 input registers.
  alignas(32) std::int32_t h1[kHidden1];
  for (int o = 0; o < kHidden1; o += 4) {
    const std::int8_t* w0 = net.l1Weights[bucket][o];
    const std::int8_t* w1 = net.l1Weights[bucket][o + 1];
    const std::int8_t* w2 = net.l1Weights[bucket][o + 2];
    const std::int8_t* w3 = net.l1Weights[bucket][o + 3];
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (int j = 0; j < kInputs; j += 32) {
      const __m256i in = load(x + j);
      s0 = _mm256_add_epi32(s0, dot32(in, load(w0 + j)));
      s1 = _mm256_add_epi32(s1, dot32(in, load(w1 + j)));
      s2 = _mm256_add_epi32(s2, dot32(in, load(w2 + j)));
      s3 = _mm256_add_epi32(s3, dot32(in, load(w3 + j)));
    }
    const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&net.l1Bias[bucket][o]));
    _mm_store_si128(reinterpret_cast<__m128i*>(h1 + o), activate4(_mm_add_epi32(hsum4(s0, s1, s2, s3), bias)));
  }

  // Second layer: the 16 activations as bytes in both halves of one register; each
  // register of weights holds two output rows.
  alignas(16) std::uint8_t h1b[kHidden1];
  {
    const __m128i lo = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(h1)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(h1 + 4)));
    const __m128i hi = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(h1 + 8)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(h1 + 12)));
    _mm_store_si128(reinterpret_cast<__m128i*>(h1b), _mm_packus_epi16(lo, hi));
  }
  const __m256i in2 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(h1b)));
  alignas(32) std::int32_t h2[kHidden2];
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int o = 0; o < kHidden2; o += 8) {
    const std::int8_t* w = net.l2Weights[bucket][o];
    const __m256i p0 = dot32(in2, load(w));
    const __m256i p1 = dot32(in2, load(w + 32));
    const __m256i p2 = dot32(in2, load(w + 64));
    const __m256i p3 = dot32(in2, load(w + 96));
    // Low halves carry the even outputs, high halves the odd ones.
    __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p3));
    s = _mm256_permutevar8x32_epi32(s, order);
    s = _mm256_add_epi32(s, load(&net.l2Bias[bucket][o]));
    s = _mm256_srai_epi32(s, kLayerShift);
    s = _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(kActivationMax));
    store(h2 + o, s);
  }

  // Output: 32 activations as bytes against the 32 output weights.
  alignas(32) std::uint8_t h2b[kHidden2];
  {
    const __m256i a = _mm256_packs_epi32(load(h2), load(h2 + 8));
    const __m256i b = _mm256_packs_epi32(load(h2 + 16), load(h2 + 24));
    // The two packs interleave 64-bit groups; one permute puts the bytes back in order.
    const __m256i bytes = _mm256_packus_epi16(a, b);
    store(h2b, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  const __m256i p = dot32(load(h2b), load(net.outWeights[bucket]));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return wrapAdd(_mm_cvtsi128_si32(s), net.outBias[bucket]);
}

#else

template <int N>
void updateSimd(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
                const std::int16_t* const* add, int nAdd) {
  updateScalar<N>(dst, src, sub, nSub, add, nAdd);
}

std::int32_t propagateSimd(const Net& net, const std::int16_t* accStm, const std::int16_t* volStm,
                           const std::int16_t* accOpp, const std::int16_t* volOpp, int bucket) {
  return propagateScalar(net, accStm, volStm, accOpp, volOpp, bucket);
}

#endif

template void updateScalar<kAccWidth>(std::int16_t*, const std::int16_t*, const std::int16_t* const*, int,
                                      const std::int16_t* const*, int);
template void updateSimd<kAccWidth>(std::int16_t*, const std::int16_t*, const std::int16_t* const*, int,
                                    const std::int16_t* const*, int);
static_assert(kAccWidth != kVolatileWidth);
template void updateScalar<kVolatileWidth>(std::int16_t*, const std::int16_t*, const std::int16_t* const*, int,
                                           const std::int16_t* const*, int);
template void updateSimd<kVolatileWidth>(std::int16_t*, const std::int16_t*, const std::int16_t* const*, int,
                                         const std::int16_t* const*, int);

}  // namespace pelgo::nnue::kernels
