#pragma once

// The headers of a PE32 or PE32+ executable: where its fields lie in the file
// and what its section table says. Only what resource replacement needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/patchpack/wrap/pe_bytes.h"

namespace patchpack::pe {

// Indices into the optional header's data directories.
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;  // the one that holds a file offset
constexpr std::size_t kBaseRelocationDirectory = 5;

struct Section {
  std::string name;  // up to 8 bytes, without padding
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
  std::size_t header_offset = 0;  // of its 40-byte entry in the section table
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Image {
  bool pe32_plus = false;
  std::size_t coff_header_offset = 0;  // just past "PE\0\0"
  std::size_t optional_header_offset = 0;
  std::size_t data_directories_offset = 0;
  std::uint32_t data_directory_count = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t section_alignment = 0;
  std::vector<Section> sections;

  DataDirectory Directory(const Bytes& bytes, std::size_t index) const;
  // The file offset of directory entry `index` (rva, then size).
  std::size_t DirectoryOffset(std::size_t index) const;
  // The section whose virtual range holds `rva`, or null.
  const Section* SectionAt(std::uint32_t rva) const;
  // The file offset of `size` bytes at `rva`, all inside one section's raw
  // data; throws otherwise.
  std::size_t FileOffset(std::uint32_t rva, std::uint32_t size, const char* what) const;

  // Offsets of header fields.
  std::size_t NumberOfSectionsOffset() const { return coff_header_offset + 2; }
  std::size_t PointerToSymbolTableOffset() const { return coff_header_offset + 8; }
  std::size_t SizeOfInitializedDataOffset() const { return optional_header_offset + 8; }
  std::size_t SizeOfImageOffset() const { return optional_header_offset + 56; }
  std::size_t CheckSumOffset() const { return optional_header_offset + 64; }
};

// Parses and checks the headers and section table; throws std::runtime_error
// saying what is wrong.
Image ParseImage(const Bytes& bytes);

// The same from the first bytes of an executable of `file_size` bytes, at
// least HeadersExtent of them: the headers and the section table.
Image ParseImageHeaders(const Bytes& headers, std::uint64_t file_size);

// How many first bytes ParseImageHeaders needs, judged from `prefix`: more
// than it holds when the headers go on past it (ask again with more).
std::size_t HeadersExtent(const Bytes& prefix);

// The wrap target the headers say the executable is built for: "win32"
// (PE32, i386) or "win64" (PE32+, x86-64). Throws std::runtime_error for
// anything else.
std::string TargetName(const Bytes& headers, const Image& image);

// Writes a section's header fields back into the table.
void WriteSectionHeader(Bytes& bytes, const Section& section);

// The PE checksum of `bytes`, whose checksum field at `checksum_offset` is
// left out: 16-bit words summed with end-around carry, plus the file length.
std::uint32_t ComputeChecksum(const Bytes& bytes, std::size_t checksum_offset);

// The same checksum of a file that passes through in pieces, in order: a
// program written with its payload streamed from another file.
class PeChecksum {
 public:
  explicit PeChecksum(std::size_t checksum_offset) : checksum_offset_(checksum_offset) {}
  void Add(const std::uint8_t* data, std::size_t size);
  // The checksum of everything added.
  std::uint32_t Final() const;

 private:
  std::size_t checksum_offset_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;  // folded once, at the end: the same value
  std::uint32_t low_byte_ = 0;
};

}  // namespace patchpack::pe
