#pragma once

// The registry of a Wine prefix, read the way the game's two values are read
// on Windows: a REG_SZ value under HKEY_CURRENT_USER, as narrow text.
//
// HKEY_CURRENT_USER lives in the text file <prefix>/user.reg:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\User\\S-1-5-21-...
//
//   [Software\\Morrowvane\\Glimmerfen] 1700000000
//   #time=1d9a1b2c3d4e5f6
//   "InstallPath"="C:\\Games\\Glimmerfen\\gf.exe"
//   "Other"=str(2):"%ProgramFiles%\\X"
//   "Flags"=dword:00000001
//
// Key lines hold the key's path relative to HKEY_CURRENT_USER in brackets,
// then a timestamp. Value lines hold the quoted name (or @ for the default
// value), '=' and the data: a plain quoted string is REG_SZ; str(2): is
// REG_EXPAND_SZ, str(7): REG_MULTI_SZ, hex...: and dword: other types. Names
// and strings use C-like escapes (\\ \" \n \t ..., \xHHHH for a UTF-16 unit,
// octal \ooo); other bytes above 127 are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace patcher {

// A registry file larger than this is not read at all.
inline constexpr std::size_t kMaxRegistryFileSize = 16 * 1024 * 1024;
// The registry text buffer offers this many bytes to the value's data, which
// for a REG_SZ value includes its terminating NUL.
inline constexpr std::size_t kRegistryValueLimit = 1023;

// The data of the REG_SZ value `value_name` of key `key_path` (single
// backslashes between the parts; both names ASCII, matched in any case) in the
// text of a Wine registry file, without the terminating NUL. nullopt when the
// text is not a Wine registry file, the key or value is missing, the value is
// of another type, or its line is malformed. When a value appears twice the
// later line counts, as Wine loads it.
std::optional<std::u16string> FindRegistryString(std::string_view file_text,
                                                 std::string_view key_path,
                                                 std::string_view value_name);

// The value as RegQueryValueExA returns it into the registry text buffer:
// converted to the ANSI code page (Windows-1251; unmappable characters become
// '?'), empty when the converted data with its NUL exceed kRegistryValueLimit,
// otherwise the text up to its first NUL.
std::string RegistryStringAsAnsi(const std::u16string& data);

// ReadRegistryString for a Wine prefix's user.reg at `registry_file`: the
// value as narrow text, or empty when the file is missing, unreadable, larger
// than kMaxRegistryFileSize, or holds no usable value.
std::string ReadWineRegistryString(const std::string& registry_file, std::string_view key_path,
                                   std::string_view value_name);

}  // namespace patcher
