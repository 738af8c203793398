// The network's arithmetic, once plain and once with vector instructions. Both give the
// same bits: accumulators wrap in 16 bits, layer sums wrap in 32 bits.
#pragma once

#include <cstdint>

#include "eval/nnue.h"

namespace pelgo::nnue::kernels {

// dst = src - sub[0] - ... + add[0] + ..., over N 16-bit lanes. dst may equal src.
template <int N>
void updateScalar(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
                  const std::int16_t* const* add, int nAdd);
template <int N>
void updateSimd(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* sub, int nSub,
                const std::int16_t* const* add, int nAdd);

// The three layers of one bucket on the four input segments; the raw output sum.
std::int32_t propagateScalar(const Net& net, const std::int16_t* accStm, const std::int16_t* volStm,
                             const std::int16_t* accOpp, const std::int16_t* volOpp, int bucket);
std::int32_t propagateSimd(const Net& net, const std::int16_t* accStm, const std::int16_t* volStm,
                           const std::int16_t* accOpp, const std::int16_t* volOpp, int bucket);

}  // namespace pelgo::nnue::kernels
