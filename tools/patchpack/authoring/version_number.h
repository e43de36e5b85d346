#pragma once

#include <cstdint>
#include <string>

namespace patchpack {

// A patch version as written: a decimal number with an optional sign, within
// the signed 32-bit range the container holds. Returns "" on success, else
// the reason ("version 'x' is not a whole number", "... is out of range").
std::string ParseVersionNumber(const std::string& text, std::int32_t* version);

}  // namespace patchpack
