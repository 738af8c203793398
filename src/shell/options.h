// The option lines the "uci" block advertises, in their fixed order.
#pragma once

namespace pelgo {

constexpr int kOptionCount = 17;
extern const char* const kOptionLines[kOptionCount];

constexpr unsigned kDefaultHashMb = 192;

}  // namespace pelgo
