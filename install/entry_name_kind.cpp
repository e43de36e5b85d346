/*
 * Sorts a stored archive name into a kind by testing it in a fixed order, where the first test
 * that matches decides. Marks on the entry count only once the name has proved not to be ASCII,
 * and the bytes themselves are judged only when no mark is found. The UTF-8 check steps through
 * the name one sequence at a time, and the extra field is walked record by record. Nothing is
 * copied: results are views into the caller's bytes.
 */
#include "install/entry_name_kind.h"

#include <algorithm>

namespace patcher {

namespace {

// Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare as
// negative.
std::uint8_t At(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

bool IsWindows1251Text(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0x98;
  });
}

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const std::uint8_t lead = At(text, i);
  // 0xC0 and 0xC1 are no leads: they could only begin overlong forms of ASCII.
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  // `i` must lie inside `text`; subtracting it from the size then cannot wrap.
  if (length == 0 || length > text.size() - i) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((At(text, i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
  if (length == 3 && lead == 0xE0 && At(text, i + 1) < 0xA0) return 0;
  // ED A0 80 would decode to U+D800, the first surrogate.
  if (length == 3 && lead == 0xED && At(text, i + 1) >= 0xA0) return 0;
  if (length == 4 && lead == 0xF0 && At(text, i + 1) < 0x90) return 0;
  if (length == 4 && lead == 0xF4 && At(text, i + 1) >= 0x90) return 0;
  return length;
}

std::string_view FindUnicodePathField(std::string_view extra) {
  constexpr std::size_t kHeader = 4;
  for (std::size_t at = 0; extra.size() - at >= kHeader;) {
    // Little-endian: 75 70 09 00 is tag 0x7075 with size 9, a record of 13 bytes.
    const unsigned tag = At(extra, at) | At(extra, at + 1) << 8;
    const std::size_t size = At(extra, at + 2) | At(extra, at + 3) << 8;
    if (size > extra.size() - at - kHeader) break;
    if (tag == kUnicodePathTag) return extra.substr(at, kHeader + size);
    // The size check above keeps `at` within the field, so the loop condition's subtraction cannot
    // wrap.
    at += kHeader + size;
  }
  return {};
}

EntryNameKind ClassifyEntryName(std::string_view name, std::uint16_t flag,
                                std::string_view central_extra) {
  name = name.substr(0, name.find('\0'));
  if (IsAscii(name)) return EntryNameKind::kWindows1251;
  if ((flag & kUtf8NameFlag) != 0) return EntryNameKind::kFlaggedUtf8;
  if (!FindUnicodePathField(central_extra).empty()) return EntryNameKind::kUnicodePathField;
  // Comes before the Windows-1251 test because UTF-8 may hold 0x98 too, as in D0 98 (U+0418).
  if (IsWellFormedUtf8(name)) return EntryNameKind::kUtf8;
  if (!IsWindows1251Text(name)) return EntryNameKind::kNotWindows1251Text;
  return EntryNameKind::kWindows1251;
}

}  // namespace patcher
