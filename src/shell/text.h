// Small text helpers shared by the protocol commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelgo {

// Whitespace here is space, tab, newline, vertical tab, form feed and carriage return.
std::string trim(const std::string& s);
std::vector<std::string> tokenize(const std::string& s);

// The text's leading decimal integer (optional sign, then digits), 0 when it has none.
// Values beyond the type's range saturate.
std::int32_t leadingInt32(const std::string& s);
std::int64_t leadingInt64(const std::string& s);
// Unsigned: a leading minus sign wraps around, as strtoull does.
std::uint64_t leadingUint64(const std::string& s);

}  // namespace pelgo
