#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace patcher::delta {

// How many bytes `a` and `b` have in common from their start, at most `most`.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t most) {
  std::size_t n = 0;
  while (n + 8 <= most) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// How many bytes before `a` and `b` they have in common, at most `most`.
inline std::size_t MatchLengthBackward(const std::uint8_t* a, const std::uint8_t* b,
                                       std::size_t most) {
  std::size_t n = 0;
  while (n < most &&
         a[-1 - static_cast<std::ptrdiff_t>(n)] == b[-1 - static_cast<std::ptrdiff_t>(n)])
    ++n;
  return n;
}

}  // namespace patcher::delta
