/*
 * Builds small zip archives for tests and reads archives back without minizip's unzip code.
 * WriteFixtureArchive writes through minizip, while ParseZip works on a byte string: it finds the
 * end record, walks the central directory and has ParseEntry check each header against its local
 * copy. Unpack then takes one parsed record and checks its data by size and CRC-32. The entry
 * edits overwrite bytes in place and find the headers with ParseZip, so an archive must still
 * parse when they are called. No state is kept between calls.
 */
#include "tests/support/zip_fixtures.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <minizip/zip.h>
#include <zlib.h>

namespace patcher::testing {

namespace {

// Values as U32 returns them: the file bytes 50 4B 03 04 read little-endian give 0x04034b50.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// Fixed parts only; names, extra fields and comments follow them and are added wherever an offset
// is worked out.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;

[[noreturn]] void Malformed(const std::string& what) {
  throw std::runtime_error("malformed zip: " + what);
}

// Bounds-checked little-endian reads of a byte string.
class Bytes {
 public:
  explicit Bytes(const std::string& bytes) : bytes_(bytes) {}
  // The count is compared with what is left, not added to the offset, so a huge value cannot wrap
  // around. With 10 bytes, offset 8 and count 4, 4 > 2 throws. The first test keeps the
  // subtraction from going below zero.
  void Need(std::size_t offset, std::size_t count, const char* what) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) Malformed(what);
  }
  std::uint16_t U16(std::size_t offset) const {
    Need(offset, 2, "field past the end");
    return static_cast<std::uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
  }
  std::uint32_t U32(std::size_t offset) const {
    return U16(offset) | static_cast<std::uint32_t>(U16(offset + 2)) << 16;
  }
  std::string Sub(std::size_t offset, std::size_t count, const char* what) const {
    Need(offset, count, what);
    return bytes_.substr(offset, count);
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  // Does no check itself, so callers go through Need first. The cast keeps bytes from 0x80 up from
  // turning negative where char is signed.
  unsigned Byte(std::size_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
  // Not a copy: the string must outlive this object.
  const std::string& bytes_;
};

// Searches backwards from the last place a record fits. A signature alone is not enough: the
// record's comment length must also reach exactly to the end of the bytes, which rules out most
// chance matches inside an archive comment.
std::size_t FindEndRecord(const Bytes& zip) {
  if (zip.size() < kEndRecordSize) Malformed("too short for an end record");
  // The +1 is undone by the at-- in the condition, so a 22-byte input is tried at offset 0 and the
  // unsigned index never passes below it.
  for (std::size_t at = zip.size() - kEndRecordSize + 1; at-- > 0;) {
    if (zip.U32(at) == kEndSignature && at + kEndRecordSize + zip.U16(at + 20) == zip.size()) {
      return at;
    }
  }
  Malformed("no end record");
}

// Reads the central header at `at`, then follows its offset to the local header and requires the
// repeated fields to agree. Both names are returned without being compared, which leaves that to
// the caller.
ZipRecord ParseEntry(const Bytes& zip, std::size_t at) {
  if (zip.U32(at) != kCentralSignature) Malformed("central header signature");
  ZipRecord record;
  record.central_offset = at;
  record.version_needed = zip.U16(at + 6);
  record.flag = zip.U16(at + 8);
  record.method = zip.U16(at + 10);
  record.dos_date = zip.U32(at + 12);
  record.crc = zip.U32(at + 16);
  record.compressed_size = zip.U32(at + 20);
  record.uncompressed_size = zip.U32(at + 24);
  const std::size_t name_size = zip.U16(at + 28);
  record.central_extra_size = zip.U16(at + 30);
  const std::size_t comment_size = zip.U16(at + 32);
  if (zip.U16(at + 34) != 0) Malformed("disk number of an entry");
  record.internal_fa = zip.U16(at + 36);
  record.external_fa = zip.U32(at + 38);
  record.local_offset = zip.U32(at + 42);
  record.name = zip.Sub(at + kCentralHeaderSize, name_size, "central name");
  record.central_extra =
      zip.Sub(at + kCentralHeaderSize + name_size, record.central_extra_size, "central extra");
  record.comment = zip.Sub(at + kCentralHeaderSize + name_size + record.central_extra_size,
                           comment_size, "entry comment");

  const std::size_t local = record.local_offset;
  if (zip.U32(local) != kLocalSignature) Malformed("local header signature");
  if (zip.U16(local + 6) != record.flag) Malformed("local flag differs");
  if (zip.U16(local + 8) != record.method) Malformed("local method differs");
  if (zip.U32(local + 10) != record.dos_date) Malformed("local date differs");
  // With flag bit 3 the format allows the CRC and sizes to come after the data, so the local
  // fields need not hold them.
  if ((record.flag & 8) == 0 &&
      (zip.U32(local + 14) != record.crc || zip.U32(local + 18) != record.compressed_size ||
       zip.U32(local + 22) != record.uncompressed_size)) {
    Malformed("local CRC or sizes differ");
  }
  const std::size_t local_name_size = zip.U16(local + 26);
  record.local_extra_size = zip.U16(local + 28);
  record.local_name = zip.Sub(local + kLocalHeaderSize, local_name_size, "local name");
  record.local_extra =
      zip.Sub(local + kLocalHeaderSize + local_name_size, record.local_extra_size, "local extra");
  // The local header's own name and extra lengths count here, since the extra field may differ
  // from the central one.
  const std::size_t data = local + kLocalHeaderSize + local_name_size + record.local_extra_size;
  record.compressed = zip.Sub(data, record.compressed_size, "entry data");
  return record;
}

}  // namespace

void WriteFixtureArchive(const std::string& path, const std::vector<FixtureEntry>& entries,
                         const std::string& archive_comment) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  bool ok = true;
  for (const FixtureEntry& entry : entries) {
    zip_fileinfo info{};
    info.dosDate = entry.dos_date;
    info.internal_fa = entry.internal_fa;
    info.external_fa = entry.external_fa;
    const auto extra_size = [](const std::string& extra) {
      return static_cast<uInt>(extra.size());
    };
    // Once a step fails, && skips the rest of this entry and all later ones, leaving only the
    // close below. Negative window bits ask for raw deflate, the form zip entries hold.
    ok = ok &&
         zipOpenNewFileInZip4(zip, entry.name.c_str(), entry.dos_date == 0 ? nullptr : &info,
                              entry.local_extra.empty() ? nullptr : entry.local_extra.data(),
                              extra_size(entry.local_extra),
                              entry.central_extra.empty() ? nullptr : entry.central_extra.data(),
                              extra_size(entry.central_extra),
                              entry.comment.empty() ? nullptr : entry.comment.c_str(), entry.method,
                              entry.level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              nullptr, 0, 0, entry.flag) == ZIP_OK &&
         zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) ==
             ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  // The close stands before `&& ok` so that it runs after a failure too and the handle is
  // released.
  ok = zipClose(zip, archive_comment.empty() ? nullptr : archive_comment.c_str()) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// A record is the tag, the data size and the data, so three data bytes give a 7-byte record whose
// size field is 3. The size must fit in 16 bits.
std::string ExtraField(std::uint16_t tag, const std::string& data) {
  std::string field(4, '\0');
  PutU16(field, 0, tag);
  PutU16(field, 2, static_cast<std::uint16_t>(data.size()));
  return field + data;
}

// The letter depends on whether the current length is even: "dir/" with length 7 becomes
// "dir/AbA". A prefix longer than `length` is cut.
std::string LongName(const std::string& prefix, std::size_t length) {
  std::string name = prefix;
  while (name.size() < length) name += (name.size() % 2 == 0) ? 'A' : 'b';
  name.resize(length);
  return name;
}

ZipListing ParseZip(const std::string& bytes) {
  const Bytes zip(bytes);
  ZipListing listing;
  listing.end_offset = FindEndRecord(zip);
  const std::size_t end = listing.end_offset;
  if (zip.U16(end + 4) != 0 || zip.U16(end + 6) != 0) Malformed("multi-disk");
  const std::size_t count = zip.U16(end + 10);
  if (zip.U16(end + 8) != count) Malformed("entry counts differ");
  const std::size_t directory_size = zip.U32(end + 12);
  listing.central_offset = zip.U32(end + 16);
  // Offsets count from the first byte, so an archive with bytes put in front and its offsets left
  // alone is rejected here.
  if (listing.central_offset + directory_size != end) Malformed("directory does not end at end");
  listing.comment = zip.Sub(end + kEndRecordSize, zip.U16(end + 20), "archive comment");

  std::size_t at = listing.central_offset;
  for (std::size_t i = 0; i < count; ++i) {
    listing.entries.push_back(ParseEntry(zip, at));
    const ZipRecord& record = listing.entries.back();
    // Steps over the fixed part and the three variable ones; a 9-byte name with no extra field or
    // comment moves 55 bytes.
    at +=
        kCentralHeaderSize + record.name.size() + record.central_extra_size + record.comment.size();
  }
  if (at != end) Malformed("directory size differs from its headers");
  return listing;
}

// Stored data is taken as it is and deflated data is inflated in one call; both then pass the same
// size and CRC checks.
std::string Unpack(const ZipRecord& record) {
  std::string content;
  if (record.method == 0) {
    content = record.compressed;
  } else if (record.method == 8) {
    // The buffer has exactly the recorded size, so a stream that holds more cannot finish.
    content.resize(record.uncompressed_size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.compressed.data()));
    stream.avail_in = static_cast<uInt>(record.compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(content.data());
    stream.avail_out = static_cast<uInt>(content.size());
    const int result = inflate(&stream, Z_FINISH);
    // Leftover output space means the content is shorter than recorded, and leftover input means
    // bytes follow the stream's end. The result is kept so that inflateEnd runs before the throw.
    const bool complete = result == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) throw std::runtime_error("deflate data does not unpack: " + record.name);
  } else {
    throw std::runtime_error("cannot unpack method " + std::to_string(record.method));
  }
  if (content.size() != record.uncompressed_size) throw std::runtime_error("size differs");
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
  if (crc != record.crc) throw std::runtime_error("CRC-32 differs: " + record.name);
  return content;
}

std::string RawDeflate(const std::string& bytes, int level) {
  return RawDeflateWithTextMark(bytes, level).bytes;
}

MarkedDeflate RawDeflateWithTextMark(const std::string& bytes, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound needs the initialised stream; with that much room a single Z_FINISH call can
  // complete. The string is cut to the bytes written afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // zlib settles the data type while it compresses, so it is read after deflate.
  const bool text = stream.data_type == Z_TEXT;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return {out, text};
}

std::string ReadHostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // For an empty file this sets the output stream's fail bit, but str() still returns an empty
  // string.
  bytes << in.rdbuf();
  return bytes.str();
}

// Overwrites and never grows the string; at() throws std::out_of_range past the end.
void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<char>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

// The low half goes first: 0x06054b50 is written as 50 4B 05 06.
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  PutU16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Both headers change together because ParseEntry rejects a method that differs between them.
void SetEntryMethod(std::string& zip, std::size_t index, std::uint16_t method) {
  const ZipRecord record = ParseZip(zip).entries.at(index);
  PutU16(zip, record.local_offset + 8, method);
  PutU16(zip, record.central_offset + 10, method);
}

// The data itself stays put, so a size that runs past the end makes later ParseZip calls throw.
// Make other entry edits first.
void SetEntryCompressedSize(std::string& zip, std::size_t index, std::uint32_t size) {
  const ZipRecord record = ParseZip(zip).entries.at(index);
  PutU32(zip, record.local_offset + 18, size);
  PutU32(zip, record.central_offset + 20, size);
}

// The directory offset and size stay 0, so ParseZip accepts the result only when `prefix` is
// empty.
std::string EmptyArchiveBytes(const std::string& prefix, const std::string& comment) {
  std::string end(kEndRecordSize, '\0');
  PutU32(end, 0, kEndSignature);
  PutU16(end, 20, static_cast<std::uint16_t>(comment.size()));
  return prefix + end + comment;
}

// A linear congruential generator whose unsigned arithmetic wraps, so a seed gives the same bytes
// wherever unsigned has 32 bits.
std::string NoiseBytes(std::size_t size, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 23 to 30, as the low bits of such a generator repeat quickly. Seed 1 steps to
    // 1103527590, which gives 0x83.
    bytes += static_cast<char>(seed >> 23);
  }
  return bytes;
}

std::string ThreeEntryArchive(const std::string& path) {
  std::vector<FixtureEntry> entries(3);
  entries[0].name = "first.bin";
  entries[0].bytes = NoiseBytes(kThreeEntryLargest, 1);
  entries[0].method = 0;
  entries[1].name = "second.txt";
  // Comes to 2,890 bytes: 300 times 7 for "second " plus 790 digits.
  for (int i = 0; i < 300; ++i) entries[1].bytes += "second " + std::to_string(i);
  entries[2].name = "third.bin";
  entries[2].bytes = NoiseBytes(8000, 2);
  entries[2].method = 0;
  WriteFixtureArchive(path, entries);
  return ReadHostBytes(path);
}

}  // namespace patcher::testing
