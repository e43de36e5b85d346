/*
 * Parses a version resource from raw bytes into a tree of blocks, then flattens that tree into the
 * few values the tests compare. ReadVersionBlock calls itself for the children, passing its own
 * end as their limit, and ReadVersionInfo picks the fixed fields, strings and translations out of
 * the result. Structural errors throw, while a wrong string type or an overlong text count is
 * recorded as a gtest failure and reading goes on, so the functions belong inside a running test.
 */
#pragma once

// An independent reader of a VS_VERSIONINFO resource for the tests: the
// block tree as the format describes it (wLength, wValueLength, wType, a
// UTF-16 key, the value and the children, each on a 4-byte boundary), with
// every length checked against its parent.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/text_encoding.h"

namespace patchpack::pe::testing {

// value holds the raw bytes, but value_length is kept as stored: 16-bit units when type is 1,
// bytes when it is 0.
struct VersionBlock {
  std::string key;  // UTF-8
  std::uint16_t type = 0;
  std::uint16_t value_length = 0;
  std::vector<std::uint8_t> value;
  std::vector<VersionBlock> children;
};

// Little-endian: 34 12 reads as 0x1234. at() throws std::out_of_range past the end, so even a
// header cut short is never read beyond the buffer.
inline std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// The upper half is widened before the shift, as shifting a promoted int could overflow its sign
// bit.
inline std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return U16At(b, at) | static_cast<std::uint32_t>(U16At(b, at + 2)) << 16;
}

// A UTF-16 text ending at its zero unit; `at` moves past the zero.
inline std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t& at, std::size_t end) {
  std::u16string text;
  for (;;) {
    // Checked before each unit, so a text without its zero throws at the block's end instead of
    // running into the next block.
    if (at + 2 > end) throw std::runtime_error("a text runs past its block");
    const char16_t unit = U16At(b, at);
    at += 2;
    if (unit == 0) break;
    text.push_back(unit);
  }
  return patcher::Utf16ToUtf8(text.c_str());
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
inline std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// Offsets count from the start of b, so aligning them matches aligning within the block only
// because the root starts at 0 and each child at an aligned offset.
inline VersionBlock ReadVersionBlock(const std::vector<std::uint8_t>& b, std::size_t start,
                                     std::size_t limit) {
  VersionBlock block;
  const std::size_t length = U16At(b, start);
  const std::size_t end = start + length;
  // Six bytes are the three leading words. This minimum also guarantees that the child loop below
  // moves forward, since a zero length would otherwise repeat the same child forever.
  if (length < 6 || end > limit) throw std::runtime_error("a block's length leaves its parent");
  block.value_length = U16At(b, start + 2);
  block.type = U16At(b, start + 4);
  if (block.type > 1) throw std::runtime_error("wType is neither 0 nor 1");
  std::size_t at = start + 6;
  block.key = TextAt(b, at, end);
  at = Align4(at);
  // A text value "12" with its zero has a length of 3 and takes 6 bytes.
  const std::size_t value_bytes = block.type == 1 ? 2u * block.value_length : block.value_length;
  if (at + value_bytes > end) throw std::runtime_error("a value runs past its block");
  block.value.assign(b.begin() + static_cast<long>(at),
                     b.begin() + static_cast<long>(at + value_bytes));
  at = Align4(at + value_bytes);
  while (at < end) {
    block.children.push_back(ReadVersionBlock(b, at, end));
    // The child's length was validated by the call above; the padding after it is not part of that
    // length.
    at = Align4(at + U16At(b, at));
  }
  return block;
}

// A text value (wType 1) as UTF-8, checking its terminating zero.
inline std::string TextValue(const VersionBlock& block) {
  std::size_t at = 0;
  const std::string text = TextAt(block.value, at, block.value.size());
  // TextAt stops at the first zero, so a count that includes padding or further text leaves at
  // short of the size.
  EXPECT_EQ(at, block.value.size()) << block.key << ": wValueLength counts past the text's end";
  return text;
}

struct VersionInfo {
  std::uint32_t signature = 0, file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  std::uint32_t file_os = 0, file_type = 0, file_flags = 0;
  std::string table;  // the string table's key, "040904B0"
  std::map<std::string, std::string> strings;
  std::vector<std::uint16_t> translation;  // language, code page pairs
};

inline VersionInfo ReadVersionInfo(const std::vector<std::uint8_t>& bytes) {
  const VersionBlock root = ReadVersionBlock(bytes, 0, bytes.size());
  // The fixed file information is thirteen 32-bit fields, 52 bytes.
  if (root.key != "VS_VERSION_INFO" || root.type != 0 || root.value.size() != 52) {
    throw std::runtime_error("the root is not VS_VERSION_INFO with a VS_FIXEDFILEINFO");
  }
  // Up to three bytes of padding may follow the root: a length of 93 is accepted in a buffer of
  // 96.
  if (Align4(U16At(bytes, 0)) < bytes.size()) throw std::runtime_error("bytes after the root");
  VersionInfo info;
  // Offsets into the fixed information; the structure version at 4 and the flags mask at 24 are
  // passed over.
  info.signature = U32At(root.value, 0);
  info.file_ms = U32At(root.value, 8);
  info.file_ls = U32At(root.value, 12);
  info.product_ms = U32At(root.value, 16);
  info.product_ls = U32At(root.value, 20);
  info.file_flags = U32At(root.value, 28);
  info.file_os = U32At(root.value, 32);
  info.file_type = U32At(root.value, 36);
  for (const VersionBlock& child : root.children) {
    if (child.key == "StringFileInfo") {
      if (child.children.size() != 1) throw std::runtime_error("not one string table");
      info.table = child.children[0].key;
      for (const VersionBlock& string : child.children[0].children) {
        EXPECT_EQ(string.type, 1) << string.key;
        // If a key occurs twice, the later text wins.
        info.strings[string.key] = TextValue(string);
      }
    } else if (child.key == "VarFileInfo") {
      for (const VersionBlock& var : child.children) {
        if (var.key != "Translation") continue;
        for (std::size_t at = 0; at + 2 <= var.value.size(); at += 2) {
          info.translation.push_back(U16At(var.value, at));
        }
      }
    } else {
      throw std::runtime_error("unknown child " + child.key);
    }
  }
  return info;
}

}  // namespace patchpack::pe::testing
