#pragma once

// The version resource (RT_VERSION 16, id 1) that `wrap` gives a Windows
// program: what Explorer's Details tab and the elevation prompt show.
//
// One string table, U.S. English with the Unicode code page ("040904B0"), and
// the matching Translation (0x0409, 1200). The patch version N fills the
// FileVersion and ProductVersion strings as "N" and the binary version as
// N.0.0.0 when 0 <= N <= 65535 (0.0.0.0 otherwise: the binary fields hold
// four 16-bit numbers).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace patchpack {

inline constexpr std::uint16_t kVersionResourceType = 16;
inline constexpr std::uint16_t kVersionResourceName = 1;
inline constexpr std::uint16_t kVersionResourceLanguage = 0x0409;

struct VersionFields {
  std::int32_t patch_version = 0;
  std::string description;        // FileDescription (UTF-8)
  std::string product;            // ProductName
  std::string company;            // CompanyName; left out when empty
  std::string copyright;          // LegalCopyright; left out when empty
  std::string original_filename;  // OriginalFilename and InternalName
};

// The fields `wrap` writes when the author names none: from the patch
// version, the game's name and its publisher.
VersionFields DefaultVersionFields(std::int32_t patch_version);

// The (key, value) strings of the table, in the order they are written.
std::vector<std::pair<std::string, std::string>> VersionStrings(const VersionFields& fields);

// The resource's bytes: VS_VERSIONINFO with its VS_FIXEDFILEINFO, a
// StringFileInfo holding the strings above and a VarFileInfo.
std::vector<std::uint8_t> BuildVersionResource(const VersionFields& fields);

// The (key, value) strings of any version resource, UTF-8, in the order it
// holds them (every string table's, one after the other). Throws
// std::runtime_error saying what is wrong with a malformed one.
std::vector<std::pair<std::string, std::string>> ReadVersionStrings(
    const std::vector<std::uint8_t>& resource);

}  // namespace patchpack
