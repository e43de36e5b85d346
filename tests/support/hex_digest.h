#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace patcher::testing {

// A digest as lower-case hexadecimal digits, as the test vectors spell it.
inline std::string HexDigest(const std::uint8_t* digest, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace patcher::testing
