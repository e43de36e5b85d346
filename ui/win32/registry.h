#pragma once

#include <string>

namespace patcher::win32 {

// A REG_SZ value under HKEY_CURRENT_USER, up to its first NUL; empty when the
// key cannot be opened, the value cannot be read or is longer than 1023
// bytes, or its type is anything but REG_SZ.
std::string ReadRegistryString(const char* key_path, const char* value_name);

}  // namespace patcher::win32
