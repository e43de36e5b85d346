/*
 * Turns the first bytes of a Windows executable into an Image of offsets and sections, maps
 * virtual addresses to file offsets, and computes the PE checksum. HeadersExtent tells a caller
 * how much to read before ParseImageHeaders, whose checks the later lookups lean on. Addresses are
 * resolved by SectionAt and then FileOffset. The checksum comes in two forms, over a whole buffer
 * and as a running sum that keeps its state between pieces.
 */
#include "tools/patchpack/wrap/pe_image.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace patchpack::pe {

namespace {

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kSectionHeaderSize = 40;

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

DataDirectory Image::Directory(const Bytes& bytes, std::size_t index) const {
  // A directory past the header's count reads as rva 0 and size 0, so callers can treat a short
  // table like an empty entry.
  if (index >= data_directory_count) return {};
  const std::size_t offset = DirectoryOffset(index);
  return DataDirectory{ReadU32(bytes, offset, "a data directory"),
                       ReadU32(bytes, offset + 4, "a data directory")};
}

std::size_t Image::DirectoryOffset(std::size_t index) const {
  return data_directories_offset + 8 * index;
}

const Section* Image::SectionAt(std::uint32_t rva) const {
  for (const Section& section : sections) {
    // Either size may be the larger: raw data is padded to the file alignment, while memory can
    // extend past it with zeros. With address 0x1000, virtual size 0x234 and raw size 0x400, rva
    // 0x13FF is inside and 0x1400 is not.
    const std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) return &section;
  }
  return nullptr;
}

std::size_t Image::FileOffset(std::uint32_t rva, std::uint32_t size, const char* what) const {
  const Section* section = SectionAt(rva);
  if (section == nullptr) {
    throw std::runtime_error(std::string("malformed executable: ") + what +
                             " lies outside every section");
  }
  const std::uint32_t within = rva - section->virtual_address;
  // The first test keeps the subtraction in the second from wrapping, and catches an rva in the
  // part of a section that exists in memory but not in the file. With raw size 0x200 and `within`
  // 0x1F0, a size of 0x10 passes and 0x11 throws.
  if (within > section->raw_size || size > section->raw_size - within) {
    throw std::runtime_error(std::string("malformed executable: ") + what +
                             " runs past its section's data");
  }
  return std::size_t{section->raw_pointer} + within;
}

Image ParseImage(const Bytes& bytes) { return ParseImageHeaders(bytes, bytes.size()); }

Image ParseImageHeaders(const Bytes& bytes, std::uint64_t file_size) {
  // The 64 bytes cover the four-byte field at 0x3C that is read next.
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
    throw std::runtime_error("not a Windows executable: no MZ header");
  }
  const std::uint32_t pe_offset = ReadU32(bytes, 0x3C, "the PE header offset");
  CheckRange(bytes.size(), pe_offset, 4, "the PE signature");
  if (bytes[pe_offset] != 'P' || bytes[pe_offset + 1] != 'E' || bytes[pe_offset + 2] != 0 ||
      bytes[pe_offset + 3] != 0) {
    throw std::runtime_error("not a Windows executable: no PE signature");
  }

  Image image;
  image.coff_header_offset = std::size_t{pe_offset} + 4;
  const std::uint16_t section_count =
      ReadU16(bytes, image.coff_header_offset + 2, "the COFF header");
  const std::uint16_t optional_size =
      ReadU16(bytes, image.coff_header_offset + 16, "the COFF header");
  image.optional_header_offset = image.coff_header_offset + 20;
  CheckRange(bytes.size(), image.optional_header_offset, optional_size, "the optional header");

  const std::uint16_t magic = ReadU16(bytes, image.optional_header_offset, "the optional header");
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    throw std::runtime_error("unsupported executable: optional header is neither PE32 nor PE32+");
  }
  image.pe32_plus = magic == kMagicPe32Plus;
  // PE32+ widens the image base and four stack and heap sizes to eight bytes and drops one
  // four-byte field, which moves the count by 20 - 4 = 16.
  const std::size_t count_offset = image.pe32_plus ? 108 : 92;
  if (optional_size < count_offset + 4) {
    throw std::runtime_error("malformed executable: optional header too short");
  }
  image.section_alignment =
      ReadU32(bytes, image.optional_header_offset + 32, "the section alignment");
  image.file_alignment = ReadU32(bytes, image.optional_header_offset + 36, "the file alignment");
  if (!IsPowerOfTwo(image.section_alignment) || !IsPowerOfTwo(image.file_alignment)) {
    throw std::runtime_error("malformed executable: alignment is not a power of two");
  }
  image.data_directory_count =
      ReadU32(bytes, image.optional_header_offset + count_offset, "the directory count");
  image.data_directories_offset = image.optional_header_offset + count_offset + 4;
  // Dividing avoids the overflow that a huge count times 8 could cause. A PE32 optional header of
  // 224 bytes has room for (224 - 92 - 4) / 8 = 16 entries.
  if (image.data_directory_count > (optional_size - count_offset - 4) / 8) {
    throw std::runtime_error("malformed executable: more data directories than header room");
  }

  const std::size_t table = image.optional_header_offset + optional_size;
  CheckRange(bytes.size(), table, kSectionHeaderSize * section_count, "the section table");
  for (std::uint16_t i = 0; i < section_count; ++i) {
    Section section;
    section.header_offset = table + kSectionHeaderSize * i;
    for (std::size_t c = 0; c < 8 && bytes[section.header_offset + c] != 0; ++c) {
      section.name.push_back(static_cast<char>(bytes[section.header_offset + c]));
    }
    section.virtual_size = ReadU32(bytes, section.header_offset + 8, "a section header");
    section.virtual_address = ReadU32(bytes, section.header_offset + 12, "a section header");
    section.raw_size = ReadU32(bytes, section.header_offset + 16, "a section header");
    section.raw_pointer = ReadU32(bytes, section.header_offset + 20, "a section header");
    // A section without file data may carry any raw pointer. The limit is the file's size, not the
    // buffer's, since the buffer may hold just the headers.
    if (section.raw_size != 0) {
      if (section.raw_pointer > file_size || section.raw_size > file_size - section.raw_pointer) {
        throw std::runtime_error("truncated executable: a section's data lies past its end");
      }
    }
    if (!image.sections.empty() &&
        section.virtual_address <= image.sections.back().virtual_address) {
      throw std::runtime_error("malformed executable: sections out of address order");
    }
    image.sections.push_back(section);
  }
  return image;
}

std::size_t HeadersExtent(const Bytes& prefix) {
  // The answer grows in stages, because the sizes it depends on lie further into the file. With
  // the PE offset at 0x80, a 64-byte prefix gets 152; a prefix of 152 with 5 sections and a
  // 240-byte optional header gets 152 + 240 + 200 = 592. Signatures are left to ParseImageHeaders.
  if (prefix.size() < 64) return 64;
  const std::size_t pe_offset = ReadU32(prefix, 0x3C, "the PE header offset");
  const std::size_t coff = pe_offset + 4;
  if (prefix.size() < coff + 20) return coff + 20;
  const std::size_t sections = ReadU16(prefix, coff + 2, "the COFF header");
  const std::size_t optional_size = ReadU16(prefix, coff + 16, "the COFF header");
  return coff + 20 + optional_size + kSectionHeaderSize * sections;
}

std::string TargetName(const Bytes& headers, const Image& image) {
  const std::uint16_t machine = ReadU16(headers, image.coff_header_offset, "the COFF header");
  if (!image.pe32_plus && machine == 0x014C) return "win32";
  if (image.pe32_plus && machine == 0x8664) return "win64";
  throw std::runtime_error("unsupported executable: neither x86 nor x64 Windows");
}

// The entry must already exist in `bytes` at header_offset; its name and the fields after the raw
// pointer stay as they are.
void WriteSectionHeader(Bytes& bytes, const Section& section) {
  WriteU32(bytes, section.header_offset + 8, section.virtual_size);
  WriteU32(bytes, section.header_offset + 12, section.virtual_address);
  WriteU32(bytes, section.header_offset + 16, section.raw_size);
  WriteU32(bytes, section.header_offset + 20, section.raw_pointer);
}

std::uint32_t ComputeChecksum(const Bytes& bytes, std::size_t checksum_offset) {
  // The checksum field itself counts as zero.
  auto byte_at = [&](std::size_t i) -> std::uint32_t {
    // The bounds test lets an odd last byte pair with a zero high byte.
    if (i >= bytes.size() || (i >= checksum_offset && i < checksum_offset + 4)) return 0;
    return bytes[i];
  };
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += byte_at(i) | byte_at(i + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + bytes.size());
}

// Pieces may have any length, so a word can be split between two calls. Parity is taken from
// position_, the place in the file, not from the piece; low_byte_ keeps the first half until the
// second arrives.
void PeChecksum::Add(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t field_end = std::uint64_t{checksum_offset_} + 4;
  std::size_t i = 0;
  while (i < size) {
    // Whole words at once, away from the checksum field.
    if (position_ % 2 == 0 && (position_ + 2 <= checksum_offset_ || position_ >= field_end)) {
      const std::uint64_t room =
          position_ < checksum_offset_ ? checksum_offset_ - position_ : ~std::uint64_t{0};
      std::size_t words =
          static_cast<std::size_t>(std::min<std::uint64_t>((size - i) / 2, room / 2));
      for (; words > 0; --words, i += 2, position_ += 2) {
        sum_ += static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8;
      }
      if (i == size) break;
    }
    // Field bytes count as zero but still advance position_, so the words after them pair up as
    // they do in the file.
    const bool in_field = position_ >= checksum_offset_ && position_ < field_end;
    const std::uint32_t value = in_field ? 0 : data[i];
    if (position_ % 2 == 0) {
      low_byte_ = value;
    } else {
      sum_ += low_byte_ | value << 8;
    }
    ++i;
    ++position_;
  }
}

std::uint32_t PeChecksum::Final() const {
  // A pending low byte joins as a word with a zero high byte, matching ComputeChecksum on odd
  // lengths.
  std::uint64_t sum = sum_ + (position_ % 2 == 1 ? low_byte_ : 0);
  // Folding once at the end gives what folding after every word gives: the
  // same sum with end-around carry.
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + position_);
}

}  // namespace patchpack::pe
