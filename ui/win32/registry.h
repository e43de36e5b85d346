#pragma once

#include <string>

namespace patcher::win32 {

// A REG_SZ value under HKEY_CURRENT_USER, read as UTF-16 through the wide
// calls (so that any character survives, whatever the ANSI code page), up to
// its first NUL. Empty when the key cannot be opened, the value cannot be
// read or holds more than 1023 characters, or its type is anything but
// REG_SZ.
std::wstring ReadRegistryString(const wchar_t* key_path, const wchar_t* value_name);

}  // namespace patcher::win32
