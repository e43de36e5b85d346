#pragma once

// How `compare` matches and shows the names of zip entries.
//
// Entries are matched by their names lower-cased as the rebuild lower-cases
// every entry it keeps (LowerCased, the patcher's own rule): the game reads
// its archives without regard to case, so a rebuilt archive whose names are
// all in lower case holds the same entries as NEW. Lower-casing is harmless
// only for Windows-1251 text, though: applied to a name written in UTF-8 it
// turns bytes that are not letters into others, and the name then reads as
// neither the original nor anything else. Such a pair is a damaged name.

#include <cstdint>
#include <string>

namespace patchpack {

// Whether the entry's name is UTF-8 text rather than Windows-1251: flagged so
// (general-purpose bit 11), or not plain ASCII and well-formed UTF-8, as
// Info-ZIP on Linux writes Cyrillic names without the flag.
bool IsUtf8EntryName(const std::string& name, std::uint16_t flags);

// Whether `found`, an entry name whose lower-cased form is that of `expected`
// (NEW's name, with NEW's flags), is `expected` itself or differs from it only
// in the case of its letters, read in the encoding `expected` is written in.
// False for a UTF-8 name lower-cased as Windows-1251 bytes.
bool SameNameUpToCase(const std::string& expected, std::uint16_t expected_flags,
                      const std::string& found);

// How an entry name is shown: UTF-8 text as it stands, Windows-1251 names
// converted to UTF-8.
std::string ShownEntryName(const std::string& name, std::uint16_t flags);

// The exact bytes, for a name that is no readable text: printable ASCII as it
// stands, '\' as "\\", every other byte as "\xHH".
std::string EscapedName(const std::string& bytes);

}  // namespace patchpack
