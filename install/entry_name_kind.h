#pragma once

// How an old archive entry's stored name reads, which decides what the
// rebuild writes for it. The container's names are lower-case Windows-1251
// bytes, so the rebuild lower-cases every old name as Windows-1251 to match
// them. That is right for plain ASCII and for Windows-1251 text; a name in
// another encoding (UTF-8 above all, as tools on Linux and 7-Zip write
// Cyrillic names) would come out as bytes that read as nothing at all, so
// such a name is kept exactly as stored, with the marks that tell readers
// its encoding. `patchpack` applies the same rule to say what the rebuild
// will make of an archive's names.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace patcher {

// General-purpose flag bit 11: the name (and comment) are UTF-8.
inline constexpr std::uint16_t kUtf8NameFlag = 0x0800;
// Info-ZIP's Unicode path extra field: version 1, the CRC-32 of the stored
// name, then the name in UTF-8.
inline constexpr std::uint16_t kUnicodePathTag = 0x7075;

enum class EntryNameKind {
  // Plain ASCII (whatever its marks say: ASCII reads the same in UTF-8 and
  // Windows-1251), or Windows-1251 text without marks: lower-cased.
  kWindows1251,
  // Every other kind is kept as stored. Not ASCII, and flagged UTF-8 (bit 11).
  kFlaggedUtf8,
  // Not ASCII, and the central directory gives a Unicode path extra field.
  kUnicodePathField,
  // Not ASCII, unmarked, and well-formed UTF-8 (as Info-ZIP's zip on Linux
  // writes Cyrillic names). Windows-1251 text practically never is: its
  // Cyrillic letters are either never a UTF-8 lead byte (А, Б, х-я) or a
  // lead byte that needs one of 0x80-0xBF next, which hold no letter but Ё,
  // ё and the Ukrainian, Belarusian and Serbian ones; two letters side by
  // side already break the form.
  kUtf8,
  // Not ASCII, not UTF-8, and a byte that Windows-1251 text never holds: a
  // control byte (1-31, 127) or 0x98, the one byte Windows-1251 leaves
  // undefined.
  kNotWindows1251Text,
};

// The kind of the stored name `name` (its bytes up to the first zero) of an
// entry with general-purpose flag `flag` and central-directory extra field
// `central_extra`.
EntryNameKind ClassifyEntryName(std::string_view name, std::uint16_t flag,
                                std::string_view central_extra);

// Whether the rebuild writes a name of this kind exactly as stored.
inline bool KeepsStoredName(EntryNameKind kind) { return kind != EntryNameKind::kWindows1251; }

// The whole Unicode path extra-field record (tag and size included) in the
// extra field `extra`, or empty when there is none. A record whose size runs
// past the end ends the search.
std::string_view FindUnicodePathField(std::string_view extra);

// The length of the well-formed UTF-8 sequence that starts at `text[i]`, or 0
// when none does (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace patcher
