/*
 * Works out the name a kept archive entry has after the rebuild, and whether it still reads as the
 * same name. The stored bytes go through the caller's lower-casing function, and a difference
 * marks the entry as renamed. An ASCII name is settled there. For others the UTF-8 flag, the extra
 * field and the bytes themselves are tried in that order, and the first that applies marks the
 * name as damaged and gives the reason.
 */
#include "tools/patchpack/check/kept_entry_name.h"

#include <vector>

namespace patchpack {

namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kUnicodePathTag = 0x7075;

bool IsAscii(const std::string& name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether the extra field holds a record with `tag`; a record whose size
// runs past the end ends the search.
bool HasExtraRecord(std::string_view extra, std::uint16_t tag) {
  std::size_t at = 0;
  // The size test below keeps `at` inside the field, so this subtraction cannot wrap. Four bytes
  // are the least a record needs: a tag and a size, both low byte first.
  while (extra.size() - at >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(extra[at + i]); };
    const unsigned record_tag = byte(0) | byte(1) << 8;
    const std::size_t size = byte(2) | byte(3) << 8;
    if (record_tag == tag) return true;
    if (size > extra.size() - at - 4) return false;
    at += 4 + size;
  }
  return false;
}

// The length of the well-formed UTF-8 sequence at `text[i]`, 0 when none
// starts there.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = at(i);
  std::size_t length;
  // Only the second byte has narrower bounds: they shut out overlong forms after E0 and F0,
  // surrogates after ED, and values above U+10FFFF after F4.
  unsigned low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = at(i + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool IsUtf8(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8SequenceLength(name, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool HoldsNonTextByte(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Control codes, DEL, and 0x98, the one value Windows-1251 leaves unassigned.
    if (byte < 0x20 || byte == 0x7F || byte == 0x98) return true;
  }
  return false;
}

}  // namespace

KeptName DescribeKeptName(const std::string& stored, std::uint16_t flag,
                          std::string_view central_extra, patcher::LowerCaseName lower) {
  std::vector<char> buffer(stored.begin(), stored.end());
  buffer.push_back('\0');
  lower(buffer.data());
  KeptName kept;
  // The length comes from `stored`, so a zero byte inside the name does not cut it short.
  kept.written.assign(buffer.data(), stored.size());
  const bool renamed = kept.written != stored;
  kept.change = renamed ? KeptNameChange::kRenamed : KeptNameChange::kUnchanged;
  // ASCII bytes read the same in UTF-8 and Windows-1251, so losing the flag or the extra field
  // cannot harm such a name.
  if (IsAscii(stored)) return kept;

  if (flag & kUtf8NameFlag) {
    kept.why = "it is flagged UTF-8, and the rebuild drops the flag" +
               std::string(renamed ? " and lower-cases its bytes as Windows-1251" : "");
  } else if (HasExtraRecord(central_extra, kUnicodePathTag)) {
    kept.why = "it carries a Unicode path extra field (0x7075), which the rebuild drops" +
               std::string(renamed ? ", and its bytes are lower-cased as Windows-1251" : "");
  } else if (renamed && IsUtf8(stored)) {
    // The Cyrillic capital А is D0 90 in UTF-8. D0 alone is a capital in Windows-1251 and becomes
    // F0, and F0 90 is no longer valid UTF-8.
    kept.why =
        "it is UTF-8 without the flag that says so (as zip on Linux writes Cyrillic names), and "
        "lower-cased as Windows-1251 its bytes read as no name";
  } else if (renamed && HoldsNonTextByte(stored)) {
    kept.why = "it is not Windows-1251 text, and lower-cased as such its bytes change";
  } else {
    // What is left is either unchanged or taken as Windows-1251 text, for which lower-casing is an
    // ordinary rename.
    return kept;
  }
  kept.change = KeptNameChange::kDamaged;
  return kept;
}

}  // namespace patchpack
