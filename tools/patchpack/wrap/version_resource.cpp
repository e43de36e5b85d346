/*
 * Converts between version fields and the bytes of a Windows version resource, a tree of nested
 * blocks. Writing turns the fields into key and value pairs, wraps each in a block and serialises
 * from the leaves up, because a block's length is known only once its children are in place.
 * Reading walks the same nesting from the root down, confining each block to its parent's range,
 * and collects the pairs found under StringFileInfo.
 */
#include "tools/patchpack/wrap/version_resource.h"

#include <stdexcept>

#include "tools/patchpack/wrap/pe_bytes.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

using pe::Bytes;

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte such as 0xA9 matches no case and gets 0.
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = next >> 6 == 2;
      // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29, which is 0xE9.
      code = code << 6 | (next & 0x3F);
    }
    // The smallest code that needs each length, indexed by length. It rejects overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(u'\uFFFD');
      // Skips one byte only, so the next is tried as a lead byte. A text ending in the cut-off
      // sequence E2 82 yields two U+FFFD.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

void PadTo4(Bytes& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

// The terminating zero becomes part of the bytes, so a string value's length counts it.
void AppendText(Bytes& bytes, const std::u16string& text) {
  for (char16_t c : text) pe::AppendU16(bytes, c);
  pe::AppendU16(bytes, 0);
}

// One block of the version tree: wLength, wValueLength, wType, its key, the
// value, then the children, each starting on a 4-byte boundary. wLength
// counts the block without the padding after it.
struct Block {
  std::u16string key;
  Bytes value;
  bool text = false;  // wType 1, wValueLength in 16-bit words
  std::vector<Block> children;
};

Bytes Serialize(const Block& block) {
  // Room for the three header words, written last when the sizes are known. The key therefore
  // starts at offset 6: "Translation" with its zero takes 24 bytes, and the value begins at 32
  // after padding.
  Bytes out(6, 0);
  AppendText(out, block.key);
  PadTo4(out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) {
    PadTo4(out);
    // The child pads relative to its own start. That agrees with the whole resource's alignment
    // because each child is placed on a multiple of 4.
    const Bytes bytes = Serialize(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // wLength has 16 bits, so a larger size would be cut off without notice by the cast below.
  if (out.size() > 0xFFFF) {
    throw std::runtime_error("the version texts are too long for a version resource");
  }
  const std::size_t value_length = block.text ? block.value.size() / 2 : block.value.size();
  pe::WriteU16(out, 0, static_cast<std::uint16_t>(out.size()));
  pe::WriteU16(out, 2, static_cast<std::uint16_t>(value_length));
  pe::WriteU16(out, 4, block.text ? 1 : 0);
  return out;
}

Block StringBlock(const std::string& key, const std::string& value) {
  Block block{Utf16(key), {}, true, {}};
  AppendText(block.value, Utf16(value));
  return block;
}

Bytes FixedFileInfo(std::int32_t patch_version) {
  // The patch number fills the high word, the first of the four version parts: 113 becomes
  // 0x00710000, or 113.0.0.0. A number that does not fit in 16 bits, or a negative one, gives 0.
  const std::uint32_t version_ms = patch_version >= 0 && patch_version <= 0xFFFF
                                       ? static_cast<std::uint32_t>(patch_version) << 16
                                       : 0;
  Bytes info;
  pe::AppendU32(info, 0xFEEF04BD);  // dwSignature
  pe::AppendU32(info, 0x00010000);  // dwStrucVersion
  pe::AppendU32(info, version_ms);  // dwFileVersionMS, LS
  pe::AppendU32(info, 0);
  pe::AppendU32(info, version_ms);  // dwProductVersionMS, LS
  pe::AppendU32(info, 0);
  pe::AppendU32(info, 0x3F);        // dwFileFlagsMask
  pe::AppendU32(info, 0);           // dwFileFlags: a release build
  pe::AppendU32(info, 0x00040004);  // dwFileOS: VOS_NT_WINDOWS32
  pe::AppendU32(info, 1);           // dwFileType: VFT_APP
  pe::AppendU32(info, 0);           // dwFileSubtype
  pe::AppendU32(info, 0);           // dwFileDateMS, LS
  pe::AppendU32(info, 0);
  return info;
}

}  // namespace

VersionFields DefaultVersionFields(std::int32_t patch_version) {
  VersionFields fields;
  fields.patch_version = patch_version;
  const std::string number = std::to_string(patch_version);
  fields.description = "Glimmerfen patch " + number + " installer";
  fields.product = "Glimmerfen patch " + number;
  fields.company = "Morrowvane";
  fields.original_filename = "patcher.exe";
  return fields;
}

std::vector<std::pair<std::string, std::string>> VersionStrings(const VersionFields& fields) {
  const std::string number = std::to_string(fields.patch_version);
  std::vector<std::pair<std::string, std::string>> strings;
  if (!fields.company.empty()) strings.emplace_back("CompanyName", fields.company);
  strings.emplace_back("FileDescription", fields.description);
  strings.emplace_back("FileVersion", number);
  strings.emplace_back("InternalName", fields.original_filename);
  if (!fields.copyright.empty()) strings.emplace_back("LegalCopyright", fields.copyright);
  strings.emplace_back("OriginalFilename", fields.original_filename);
  strings.emplace_back("ProductName", fields.product);
  strings.emplace_back("ProductVersion", number);
  return strings;
}

std::vector<std::uint8_t> BuildVersionResource(const VersionFields& fields) {
  // The key is a language and a code page in hex. 0x04B0 is the 1200 written into Translation
  // below; readers build the table's key from that pair, so the two must agree.
  Block table{u"040904B0", {}, true, {}};
  for (const auto& [key, value] : VersionStrings(fields)) {
    table.children.push_back(StringBlock(key, value));
  }
  Block translation{u"Translation", {}, false, {}};
  pe::AppendU16(translation.value, kVersionResourceLanguage);
  pe::AppendU16(translation.value, 1200);

  Block root{u"VS_VERSION_INFO", FixedFileInfo(fields.patch_version), false, {}};
  root.children.push_back(Block{u"StringFileInfo", {}, true, {table}});
  root.children.push_back(Block{u"VarFileInfo", {}, true, {translation}});
  return Serialize(root);
}

namespace {

// One block of a version tree as read: where its key, value and children lie.
struct ReadBlock {
  std::u16string key;
  // This and the other offsets count from the start of the resource, not of the block. `end`
  // excludes the padding after the block.
  std::size_t value_at = 0;
  std::size_t value_bytes = 0;
  bool text = false;
  std::size_t children_at = 0;
  std::size_t end = 0;
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays.
std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// The block at `start`, which must end by `limit`.
ReadBlock ReadBlockAt(const Bytes& bytes, std::size_t start, std::size_t limit) {
  const auto malformed = [](const char* what) {
    return std::runtime_error(std::string("malformed version resource: ") + what);
  };
  if (start + 6 > limit) throw malformed("a block runs past its parent");
  ReadBlock block;
  const std::size_t length = pe::ReadU16(bytes, start, "a version block");
  block.end = start + length;
  // The minimum of 6 also guarantees that the loop in Children moves forward; a length of 0 would
  // leave it at the same block.
  if (length < 6 || block.end > limit) throw malformed("a block's length leaves its parent");
  const std::uint16_t value_length = pe::ReadU16(bytes, start + 2, "a version block");
  block.text = pe::ReadU16(bytes, start + 4, "a version block") == 1;
  std::size_t at = start + 6;
  for (;;) {
    if (at + 2 > block.end) throw malformed("a key runs past its block");
    const char16_t unit = pe::ReadU16(bytes, at, "a version key");
    at += 2;
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  block.value_at = Align4(at);
  block.value_bytes = block.text ? 2u * value_length : value_length;
  if (block.value_at + block.value_bytes > block.end) {
    // Some writers count a text value in bytes; what is there is read.
    block.value_bytes = block.end > block.value_at ? block.end - block.value_at : 0;
  }
  block.children_at = Align4(block.value_at + block.value_bytes);
  return block;
}

std::vector<ReadBlock> Children(const Bytes& bytes, const ReadBlock& parent) {
  std::vector<ReadBlock> children;
  for (std::size_t at = parent.children_at; at < parent.end;) {
    children.push_back(ReadBlockAt(bytes, at, parent.end));
    // Padding is not counted in a child's length, so the next one is found by rounding up. After
    // the last child this may pass the parent's end, which ends the loop.
    at = Align4(children.back().end);
  }
  return children;
}

std::string TextOf(const Bytes& bytes, const ReadBlock& block) {
  std::u16string text;
  // Stops at the first zero or at the value's end, so a missing terminator is accepted and an odd
  // last byte is ignored.
  for (std::size_t at = block.value_at; at + 2 <= block.value_at + block.value_bytes; at += 2) {
    const char16_t unit = pe::ReadU16(bytes, at, "a version string");
    if (unit == 0) break;
    text.push_back(unit);
  }
  return patcher::Utf16ToUtf8(text.c_str());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadVersionStrings(const Bytes& resource) {
  const ReadBlock root = ReadBlockAt(resource, 0, resource.size());
  if (root.key != u"VS_VERSION_INFO") {
    throw std::runtime_error("malformed version resource: the root is not VS_VERSION_INFO");
  }
  std::vector<std::pair<std::string, std::string>> strings;
  for (const ReadBlock& child : Children(resource, root)) {
    if (child.key != u"StringFileInfo") continue;
    // The strings of all tables go into one list in file order. The table's key, which names its
    // language, is not kept, so a key may occur more than once.
    for (const ReadBlock& table : Children(resource, child)) {
      for (const ReadBlock& string : Children(resource, table)) {
        strings.emplace_back(patcher::Utf16ToUtf8(string.key.c_str()), TextOf(resource, string));
      }
    }
  }
  return strings;
}

}  // namespace patchpack
