#pragma once

// Turns the UTF-8 names people and host file systems use into the bytes the
// container stores: Windows-1251 text, paths with backslash separators that
// stay inside the game folder. Each conversion either succeeds or says why
// the name cannot be carried.

#include <string>

namespace patchpack {

struct ConvertedName {
  std::string bytes;  // the container's bytes (Windows-1251) when `error` is empty
  std::string error;  // why the name cannot be carried, phrased to follow the name

  bool ok() const { return error.empty(); }
};

// Any non-empty UTF-8 text without zero bytes whose every character
// Windows-1251 can hold.
ConvertedName ToCp1251Name(const std::string& utf8);

// A path relative to the game folder: '/' and '\' both separate folders and
// become '\'. Refuses absolute paths, drive prefixes, empty, "." and ".."
// components, characters Windows does not allow in file names, and components
// ending in a dot or a space (Windows would silently drop them).
ConvertedName ToContainerPath(const std::string& utf8);

// Why the patcher refuses an entry name that IsSafeEntryName refuses.
inline constexpr char kUnsafeEntryName[] =
    "is rooted, has a drive prefix or a '..' component; whoever extracts the archive would "
    "get a file outside its folder, so the patcher refuses it";

// A name inside a zip archive: kept exactly (no separator conversion), and in
// lower case, since the rebuild compares names with the old entries'
// lower-cased names. Refused as the patcher refuses it (IsSafeEntryName).
ConvertedName ToEntryName(const std::string& utf8);

// The name lower-cased as the rebuild lower-cases old entry names.
std::string LowerCased(const std::string& cp1251);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsWellFormedUtf8(const std::string& text);

// How a stored name is shown: its Windows-1251 bytes as UTF-8.
std::string Shown(const std::string& cp1251);

}  // namespace patchpack
