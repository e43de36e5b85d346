#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patcher::testing {

// One entry of a fixture archive written with minizip.
struct FixtureEntry {
  std::string name;
  std::string bytes;  // unpacked content
  int method = 8;     // 0 stored, 8 deflated
  // The level minizip is given; it decides flag bits 1-2 (1: both, 2: bit 2,
  // 6: neither, 9: bit 1), for stored entries too.
  int level = 6;
  // 0 writes the entry without a file description, so the stored date and
  // time field is 0 and so are the attributes.
  std::uint32_t dos_date = 0x5A8C6B21;
  std::uint32_t external_fa = 0x81A40000;  // "-rw-r--r--" as Info-ZIP stores it
  std::uint16_t internal_fa = 1;           // text
  std::uint16_t flag = 0;   // general-purpose bits besides the level's (0x800: UTF-8)
  std::string local_extra;  // whole extra-field records
  std::string central_extra;
  std::string comment;
};

// Deterministic bytes that do not compress.
std::string NoiseBytes(std::size_t size, unsigned seed);

// The largest entry of ThreeEntryArchive: the biggest block a true copy of
// that archive needs.
inline constexpr std::size_t kThreeEntryLargest = 100000;

// Writes, and returns the bytes of, an archive of three entries at `path`:
// "first.bin" (stored, kThreeEntryLargest noise bytes), "second.txt"
// (deflated text) and "third.bin" (stored, 8,000 noise bytes).
std::string ThreeEntryArchive(const std::string& path);

// Writes the archive at the host path `path`; throws std::runtime_error when
// minizip fails.
void WriteFixtureArchive(const std::string& path, const std::vector<FixtureEntry>& entries,
                         const std::string& archive_comment = "");

// An extra-field record of tag `tag` holding `data`.
std::string ExtraField(std::uint16_t tag, const std::string& data);

// A name of exactly `length` bytes that starts with `prefix` and then repeats
// "Ab" (mixed case, so lower-casing shows).
std::string LongName(const std::string& prefix, std::size_t length);

// One entry as an archive's bytes hold it, read without minizip.
struct ZipRecord {
  std::size_t central_offset = 0;  // where its central-directory header starts
  std::size_t local_offset = 0;    // where its local header starts
  std::uint16_t version_needed = 0;
  std::uint16_t flag = 0;
  std::uint16_t method = 0;
  std::uint32_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t internal_fa = 0;
  std::uint32_t external_fa = 0;
  std::string name;
  std::string local_name;  // the name as the local header repeats it
  std::size_t central_extra_size = 0;
  std::size_t local_extra_size = 0;
  std::string central_extra;  // the extra fields' bytes
  std::string local_extra;
  std::string comment;
  std::string compressed;  // the bytes following the local header

  int LevelBits() const { return flag & 6; }
};

struct ZipListing {
  std::vector<ZipRecord> entries;  // in central-directory order
  std::string comment;
  std::size_t central_offset = 0;
  std::size_t end_offset = 0;  // of the end-of-central-directory record
};

// Parses a single-disk zip archive byte by byte: the end record, every
// central-directory header and the local header it points to. Throws
// std::runtime_error on anything malformed, so that it doubles as a strict
// independent reader of what the rebuild writes.
ZipListing ParseZip(const std::string& bytes);

// The unpacked content of a stored or deflated record; throws
// std::runtime_error when it does not unpack to its sizes and CRC-32.
std::string Unpack(const ZipRecord& record);

// Raw deflate of `bytes` as zlib does it at `level`, 15-bit window, memory
// level 8, default strategy: the stream minizip writes for an entry from a
// zlib state of its own.
std::string RawDeflate(const std::string& bytes, int level);

// RawDeflate's stream, with zlib's judgement of the input (its data type
// Z_TEXT), which minizip stores as the entry's text mark.
struct MarkedDeflate {
  std::string bytes;
  bool text = false;
};
MarkedDeflate RawDeflateWithTextMark(const std::string& bytes, int level);

// The whole file at the host path `path`; throws std::runtime_error when it
// cannot be read.
std::string ReadHostBytes(const std::string& path);

// In-place edits of archive bytes, for damaged and unusual archives.
void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value);
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value);
// Sets entry `index`'s method in its local and its central header.
void SetEntryMethod(std::string& zip, std::size_t index, std::uint16_t method);
// Sets entry `index`'s compressed size in its local and its central header.
void SetEntryCompressedSize(std::string& zip, std::size_t index, std::uint32_t size);

// An archive without entries, preceded by `prefix` (minizip refuses an end
// record at offset 0, so the prefix must not be empty for it to open).
std::string EmptyArchiveBytes(const std::string& prefix, const std::string& comment = "");

}  // namespace patcher::testing
