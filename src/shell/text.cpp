/*
 * Text helpers for the command shell: trimming whitespace, splitting a line into words, and
 * reading a number from the start of a word. The number readers never fail: input without a
 * leading digit reads as 0, and values out of range saturate at the type's limits.
 */
#include "shell/text.h"

#include <limits>

namespace pelgo {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign and a run of digits at the start of s. The magnitude saturates
// at limit; returns false when no digit follows.
bool leadingMagnitude(const std::string& s, bool& negative, std::uint64_t& magnitude, std::uint64_t limit) {
  std::size_t i = 0;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !isDigit(s[i])) return false;
  magnitude = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Stops whenever magnitude * 10 + d would exceed limit, tested without overflowing; with limit
    // 2147483648, "2147483649" stops at 214748364 and saturates to the limit.
    if (magnitude > (limit - d) / 10) {
      magnitude = limit;
      while (i < s.size() && isDigit(s[i])) ++i;
      break;
    }
    magnitude = magnitude * 10 + d;
  }
  return true;
}

template <typename T>
T leadingSigned(const std::string& s) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  const auto maxValue = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // The limit is one above max so that the magnitude of min still fits: "-2147483648" reads
  // exactly as an int32, while "2147483648" is clamped to max.
  if (!leadingMagnitude(s, negative, magnitude, maxValue + 1)) return 0;
  if (!negative) return magnitude > maxValue ? std::numeric_limits<T>::max() : static_cast<T>(magnitude);
  if (magnitude > maxValue) return std::numeric_limits<T>::min();
  return static_cast<T>(-static_cast<std::int64_t>(magnitude));
}

}  // namespace

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> tokenize(const std::string& s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    // Runs of whitespace produce no empty words, and an empty or all-blank line gives no words.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::int32_t leadingInt32(const std::string& s) { return leadingSigned<std::int32_t>(s); }
std::int64_t leadingInt64(const std::string& s) { return leadingSigned<std::int64_t>(s); }

std::uint64_t leadingUint64(const std::string& s) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!leadingMagnitude(s, negative, magnitude, std::numeric_limits<std::uint64_t>::max())) return 0;
  // A minus sign wraps modulo 2^64, so "-1" reads as the largest value.
  return negative ? std::uint64_t(0) - magnitude : magnitude;
}

}  // namespace pelgo
