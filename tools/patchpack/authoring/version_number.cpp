/*
 * Turns decimal text with an optional sign into a signed 32-bit number, checking the characters
 * first and the range afterwards. A failure comes back as the returned text, and the caller's
 * number is then left untouched.
 */
#include "tools/patchpack/authoring/version_number.h"

namespace patchpack {

std::string ParseVersionNumber(const std::string& text, std::int32_t* version) {
  std::size_t digits = text.size();
  std::size_t start = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) start = 1;
  if (start == digits) return "version '" + text + "' is not a whole number";
  for (std::size_t i = start; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return "version '" + text + "' is not a whole number";
  }
  // Accumulate with a ceiling so that long inputs cannot overflow.
  long long magnitude = 0;
  for (std::size_t i = start; i < digits; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // With the cap, "99999999999" ends as 4294967296, which still fails the range test below with
    // either sign.
    if (magnitude > 1LL << 32) magnitude = 1LL << 32;
  }
  const long long value = text[0] == '-' ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) {
    return "version " + text + " is out of range (-2147483648 to 2147483647)";
  }
  *version = static_cast<std::int32_t>(value);
  return "";
}

}  // namespace patchpack
