#include "install/archive_zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace patcher {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
static_assert(kLocalHeaderSize + kCentralHeaderSize == kZipHeadersPerEntry);
// The flag minizip sets for level 9.
constexpr std::uint16_t kLevel9Flag = 2;
// Offsets and sizes of the 32-bit format.
constexpr std::uint64_t kLargest32 = 0xFFFFFFFFu;
// New entries up to this size are deflated in one piece of memory; larger
// ones are streamed through an output block of this size.
constexpr std::uint32_t kInMemoryEntry = 4u << 20;
constexpr std::size_t kDeflateBlock = 1u << 20;
// The central directory is kept in blocks of at most this size, each twice
// as large as the one before it, so that it grows without being copied (a
// vector doubling the 14 MB of 200,000 entries held three times that at the
// copy), and a small archive's stays small.
constexpr std::size_t kDirectoryBlock = 256u << 10;
// What a central header says beyond its constants, as kept until the
// directory is written: whether the name follows or only where it lies,
// flag, method, date, CRC-32, both sizes, name length, internal attributes,
// local header offset, extra-field length; then the name, or a pointer to
// it, and the extra field (only a kept name's has one). 31 bytes where the
// header takes 46, and a new entry's name is not copied.
constexpr std::size_t kKeptHeaderSize = 31;
constexpr std::uint8_t kNameFollows = 0;
constexpr std::uint8_t kNameElsewhere = 1;
// The first blocks, of pending bytes and of the directory.
constexpr std::size_t kFirstBlock = 4u << 10;

// Beyond 65,535 entries the minizip of zlib 1.2.13, which the Windows
// programs are built with, adds its 64-bit end record and locator; Debian's
// minizip 1.1 package, which the Linux build links, writes the end record
// alone. The writer follows the minizip of its platform (see
// cmake/ThirdParty.cmake), so that both paths write the same bytes there.
#ifdef _WIN32
constexpr bool kZip64EndBeyond65535 = true;
#else
constexpr bool kZip64EndBeyond65535 = false;
#endif

void Put16(std::uint8_t* at, std::uint64_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint64_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

void Put64(std::uint8_t* at, std::uint64_t value) {
  Put32(at, value);
  Put32(at + 4, value >> 32);
}

std::uint16_t Get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t Get32(const std::uint8_t* at) {
  return Get16(at) | static_cast<std::uint32_t>(Get16(at + 2)) << 16;
}

// Fills the part that local and central headers share, from the version
// needed on (local offset 4, central offset 6).
void PutCommonFields(std::uint8_t* at, const ZipEntryFields& fields, std::size_t name_size) {
  Put16(at, 20);
  Put16(at + 2, fields.flag);
  Put16(at + 4, fields.method);
  Put32(at + 6, fields.dos_date);
  Put32(at + 10, fields.crc);
  Put32(at + 14, fields.compressed_size);
  Put32(at + 18, fields.uncompressed_size);
  Put16(at + 22, name_size);
  Put16(at + 24, fields.extra.size());
}

// Makes `buffer` (of `size` bytes) hold at least `wanted` bytes.
bool Reserve(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& size, std::size_t wanted) {
  if (size >= wanted) return true;
  buffer.reset(new (std::nothrow) std::uint8_t[wanted]);
  size = buffer != nullptr ? wanted : 0;
  return buffer != nullptr;
}

}  // namespace

bool ZipWriter::Fits(std::uint64_t more) const {
  return position_ <= kLargest32 && more <= kLargest32 - position_;
}

bool ZipWriter::Flush() {
  if (failed_) return false;
  if (!pending_.empty() && !file_.Write(pending_.data(), pending_.size())) {
    failed_ = true;
    return false;
  }
  pending_.clear();
  return true;
}

bool ZipWriter::MakeRoom(std::size_t size) {
  const std::size_t wanted = pending_.size() + size;
  if (wanted <= pending_.capacity()) return true;
  try {
    // Doubling up to the whole block: what is held grows with what is written.
    pending_.reserve(
        std::min(kPendingBlock, std::max({wanted, 2 * pending_.capacity(), kFirstBlock})));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ZipWriter::Write(const std::uint8_t* data, std::size_t size) {
  if (failed_) return false;
  if (pending_.size() + size > kPendingBlock && !Flush()) return false;
  if (size < kPendingBlock && MakeRoom(size)) {
    pending_.insert(pending_.end(), data, data + size);
  } else if (!Flush() || !file_.Write(data, size)) {
    failed_ = true;
    return false;
  }
  position_ += size;
  return true;
}

bool ZipWriter::WriteLocalHeader(const char* name, std::size_t name_size,
                                 const ZipEntryFields& fields) {
  // minizip writes 16-bit name and extra-field lengths; longer ones cannot
  // be recorded.
  const std::size_t extra_size = fields.extra.size();
  if (failed_ || name_size > 0xFFFF || extra_size > 0xFFFF ||
      !Fits(kLocalHeaderSize + name_size + extra_size)) {
    failed_ = true;
    return false;
  }
  local_header_ = position_;
  std::uint8_t header[kLocalHeaderSize];
  Put32(header, kLocalHeaderSignature);
  PutCommonFields(header + 4, fields, name_size);
  return Write(header, sizeof header) &&
         Write(reinterpret_cast<const std::uint8_t*>(name), name_size) &&
         Write(reinterpret_cast<const std::uint8_t*>(fields.extra.data()), extra_size);
}

bool ZipWriter::AddCentralHeader(const char* name, std::size_t name_size,
                                 const ZipEntryFields& fields, bool name_stays) {
  if (failed_) return false;
  const std::size_t size =
      kKeptHeaderSize + (name_stays ? sizeof name : name_size) + fields.extra.size();
  std::uint8_t* kept = nullptr;
  try {
    if (directory_.empty() || directory_.back().capacity() - directory_.back().size() < size) {
      const std::size_t last = directory_.empty() ? 0 : directory_.back().capacity();
      const std::size_t block = std::min(kDirectoryBlock, std::max(kFirstBlock, 2 * last));
      directory_.emplace_back();
      directory_.back().reserve(std::max(size, block));
    }
    std::vector<std::uint8_t>& block = directory_.back();
    block.resize(block.size() + size);  // within its capacity: nothing moves
    kept = block.data() + block.size() - size;
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return false;
  }
  directory_size_ += kCentralHeaderSize + name_size + fields.extra.size();
  kept[0] = name_stays ? kNameElsewhere : kNameFollows;
  std::uint8_t* at = kept + 1;
  Put16(at, fields.flag);
  Put16(at + 2, fields.method);
  Put32(at + 4, fields.dos_date);
  Put32(at + 8, fields.crc);
  Put32(at + 12, fields.compressed_size);
  Put32(at + 16, fields.uncompressed_size);
  Put16(at + 20, name_size);
  Put16(at + 22, fields.internal_attributes);
  Put32(at + 24, local_header_);
  Put16(at + 28, fields.extra.size());
  std::uint8_t* extra = kept + kKeptHeaderSize;
  if (name_stays) {
    std::memcpy(kept + kKeptHeaderSize, &name, sizeof name);
    extra += sizeof name;
  } else {
    std::copy(name, name + name_size, kept + kKeptHeaderSize);
    extra += name_size;
  }
  // A kept name's extra field lives no longer than its old entry: copied.
  std::copy(fields.extra.begin(), fields.extra.end(), extra);
  ++entries_;
  return true;
}

bool ZipWriter::WriteDirectory() {
  for (const std::vector<std::uint8_t>& block : directory_) {
    for (const std::uint8_t* kept = block.data(); kept < block.data() + block.size();) {
      const std::uint8_t* at = kept + 1;
      ZipEntryFields fields;
      fields.flag = Get16(at);
      fields.method = Get16(at + 2);
      fields.dos_date = Get32(at + 4);
      fields.crc = Get32(at + 8);
      fields.compressed_size = Get32(at + 12);
      fields.uncompressed_size = Get32(at + 16);
      const std::size_t name_size = Get16(at + 20);
      fields.internal_attributes = Get16(at + 22);
      const std::size_t extra_size = Get16(at + 28);
      const char* name = reinterpret_cast<const char*>(kept + kKeptHeaderSize);
      std::size_t kept_size = kKeptHeaderSize + name_size;
      if (kept[0] == kNameElsewhere) {
        std::memcpy(&name, kept + kKeptHeaderSize, sizeof name);
        kept_size = kKeptHeaderSize + sizeof name;
      }
      fields.extra = std::string_view(reinterpret_cast<const char*>(kept + kept_size), extra_size);
      kept_size += extra_size;
      std::uint8_t header[kCentralHeaderSize];
      Put32(header, kCentralHeaderSignature);
      Put16(header + 4, 0);  // version made by
      PutCommonFields(header + 6, fields, name_size);
      Put16(header + 32, 0);  // comment
      Put16(header + 34, 0);  // disk
      Put16(header + 36, fields.internal_attributes);
      Put32(header + 38, 0);                     // external attributes
      std::copy(at + 24, at + 28, header + 42);  // local header offset
      if (!Write(header, sizeof header) ||
          !Write(reinterpret_cast<const std::uint8_t*>(name), name_size) ||
          !Write(reinterpret_cast<const std::uint8_t*>(fields.extra.data()), extra_size)) {
        return false;
      }
      kept += kept_size;
    }
  }
  return true;
}

bool ZipWriter::AddCompressed(const char* name, std::size_t name_size,
                              const CompressedEntry& entry) {
  ZipEntryFields fields;
  fields.flag = kLevel9Flag;
  fields.method = Z_DEFLATED;
  fields.crc = entry.crc;
  fields.compressed_size = entry.compressed_size;
  fields.uncompressed_size = entry.uncompressed_size;
  fields.internal_attributes = entry.text ? 1 : 0;
  if (!Fits(kLocalHeaderSize + name_size + std::uint64_t{entry.compressed_size})) {
    failed_ = true;
    return false;
  }
  return WriteLocalHeader(name, name_size, fields) && Write(entry.bytes, entry.compressed_size) &&
         AddCentralHeader(name, name_size, fields, true);
}

bool ZipWriter::AddDeflated(const char* name, std::size_t name_size, const std::uint8_t* data,
                            std::uint32_t size) {
  if (failed_) return false;
  if (size <= kInMemoryEntry) {
    const std::size_t bound = deflater_.Bound(size);
    CompressedEntry entry;
    if (bound == 0 || !Reserve(stream_, stream_size_, bound) ||
        !deflater_.Deflate(data, size, stream_.get(), &entry)) {
      failed_ = true;
      return false;
    }
    return AddCompressed(name, name_size, entry);
  }

  if (!Reserve(stream_, stream_size_, kDeflateBlock)) {
    failed_ = true;
    return false;
  }
  std::uint8_t* block = stream_.get();
  ZipEntryFields fields;
  fields.flag = kLevel9Flag;
  fields.method = Z_DEFLATED;
  fields.crc = static_cast<std::uint32_t>(crc32(0, data, size));
  fields.uncompressed_size = size;
  // As minizip: the header first, then the stream, then its CRC-32 and sizes
  // written in place. A file that cannot overwrite (asked with a write of
  // nothing) gets the sizes from a first deflate whose output is counted and
  // dropped instead: the same bytes at twice the work.
  if (!Flush()) return false;
  const bool patch_afterwards = file_.WriteAt(position_, nullptr, 0);
  if (!patch_afterwards) {
    const StreamedDeflate counted = deflater_.DeflateInBlocks(
        data, size, block, kDeflateBlock, [](const std::uint8_t*, std::size_t) { return true; });
    if (!counted.ok || counted.size > kLargest32) {
      failed_ = true;
      return false;
    }
    fields.compressed_size = static_cast<std::uint32_t>(counted.size);
    fields.internal_attributes = counted.text ? 1 : 0;
  }
  ZipEntryFields header = fields;
  if (patch_afterwards) header.crc = header.uncompressed_size = 0;
  if (!WriteLocalHeader(name, name_size, header)) return false;
  const StreamedDeflate written = deflater_.DeflateInBlocks(
      data, size, block, kDeflateBlock,
      [this](const std::uint8_t* bytes, std::size_t n) { return Fits(n) && Write(bytes, n); });
  if (!written.ok || (!patch_afterwards && written.size != fields.compressed_size)) {
    failed_ = true;
    return false;
  }
  fields.compressed_size = static_cast<std::uint32_t>(written.size);
  fields.internal_attributes = written.text ? 1 : 0;
  if (patch_afterwards) {
    std::uint8_t sizes[12];
    Put32(sizes, fields.crc);
    Put32(sizes + 4, fields.compressed_size);
    Put32(sizes + 8, fields.uncompressed_size);
    if (!Flush() || !file_.WriteAt(local_header_ + 14, sizes, sizeof sizes)) {
      failed_ = true;
      return false;
    }
  }
  return AddCentralHeader(name, name_size, fields, true);
}

bool ZipWriter::AddProduced(const char* name, std::size_t name_size, std::uint32_t crc,
                            std::uint32_t size,
                            const std::function<bool(const EntrySink&)>& produce) {
  if (failed_ || !Reserve(stream_, stream_size_, kDeflateBlock)) {
    failed_ = true;
    return false;
  }
  std::uint8_t* block = stream_.get();
  ZipEntryFields fields;
  fields.flag = kLevel9Flag;
  fields.method = Z_DEFLATED;
  fields.crc = crc;
  fields.uncompressed_size = size;
  // One deflate of what `produce` makes, its output handed to `take`;
  // false unless exactly `size` bytes came and the stream ended.
  const auto deflate_produced = [&](const EntrySink& take, StreamedDeflate* deflated) {
    if (!deflater_.BeginParts()) return false;
    std::uint64_t made = 0;
    const EntrySink part = [&](const std::uint8_t* data, std::size_t n) {
      made += n;
      return made <= size && deflater_.DeflatePart(data, n, block, kDeflateBlock, take);
    };
    if (!produce(part) || made != size) return false;
    *deflated = deflater_.EndParts(block, kDeflateBlock, take);
    return deflated->ok;
  };
  if (!Flush()) return false;
  const bool patch_afterwards = file_.WriteAt(position_, nullptr, 0);
  if (!patch_afterwards) {
    StreamedDeflate counted;
    if (!deflate_produced([](const std::uint8_t*, std::size_t) { return true; }, &counted) ||
        counted.size > kLargest32) {
      failed_ = true;
      return false;
    }
    fields.compressed_size = static_cast<std::uint32_t>(counted.size);
  }
  if (!WriteLocalHeader(name, name_size, fields)) return false;
  StreamedDeflate written;
  if (!deflate_produced(
          [this](const std::uint8_t* bytes, std::size_t n) { return Fits(n) && Write(bytes, n); },
          &written) ||
      (!patch_afterwards && written.size != fields.compressed_size)) {
    failed_ = true;
    return false;
  }
  fields.compressed_size = static_cast<std::uint32_t>(written.size);
  fields.internal_attributes = written.text ? 1 : 0;
  if (patch_afterwards) {
    std::uint8_t sizes[4];
    Put32(sizes, fields.compressed_size);
    if (!Flush() || !file_.WriteAt(local_header_ + 18, sizes, sizeof sizes)) {
      failed_ = true;
      return false;
    }
  }
  return AddCentralHeader(name, name_size, fields, true);
}

CopyResult ZipWriter::AddCopied(const char* name, std::size_t name_size,
                                const ZipEntryFields& fields, ReadableFile& source,
                                std::uint64_t offset) {
  if (!Fits(kLocalHeaderSize + name_size + fields.extra.size() +
            std::uint64_t{fields.compressed_size}) ||
      !WriteLocalHeader(name, name_size, fields) || !Flush()) {
    failed_ = true;
    return CopyResult::kWriteFailed;
  }
  const CopyResult copied = file_.CopyFrom(source, offset, fields.compressed_size);
  if (copied != CopyResult::kDone) {
    failed_ = true;
    return copied;
  }
  position_ += fields.compressed_size;
  if (!AddCentralHeader(name, name_size, fields, false)) return CopyResult::kWriteFailed;
  return CopyResult::kDone;
}

bool ZipWriter::Finish() {
  if (closed_) return false;
  const std::uint64_t directory_start = position_;
  if (failed_ || !Fits(directory_size_ + 22 + 56 + 20)) {
    failed_ = true;
    return false;
  }
  if (!WriteDirectory()) return false;
  const std::uint64_t directory_size = directory_size_;
  std::vector<std::vector<std::uint8_t>>().swap(directory_);

  std::uint8_t records[56 + 20 + 22] = {};
  std::size_t used = 0;
  // minizip adds its 64-bit end record and locator only beyond 65,535
  // entries (not at exactly 65,535, which its 16-bit count then marks as
  // "see the 64-bit record" all the same), and only the newer minizip.
  if (kZip64EndBeyond65535 && entries_ > 0xFFFF) {
    std::uint8_t* record = records;
    Put32(record, kZip64EndRecordSignature);
    Put64(record + 4, 44);
    Put16(record + 12, 45);
    Put16(record + 14, 45);
    Put32(record + 16, 0);
    Put32(record + 20, 0);
    Put64(record + 24, entries_);
    Put64(record + 32, entries_);
    Put64(record + 40, directory_size);
    Put64(record + 48, directory_start);
    std::uint8_t* locator = records + 56;
    Put32(locator, kZip64LocatorSignature);
    Put32(locator + 4, 0);
    Put64(locator + 8, position_);
    Put32(locator + 16, 1);
    used = 76;
  }
  std::uint8_t* end = records + used;
  const std::uint64_t count = entries_ >= 0xFFFF ? 0xFFFF : entries_;
  Put32(end, kEndRecordSignature);
  Put16(end + 4, 0);
  Put16(end + 6, 0);
  Put16(end + 8, count);
  Put16(end + 10, count);
  Put32(end + 12, directory_size);
  Put32(end + 16, directory_start);
  Put16(end + 20, 0);  // no archive comment
  used += 22;
  if (!Write(records, used) || !Flush()) return false;
  closed_ = true;
  return file_.Close();
}

void ZipWriter::Abandon() {
  if (!closed_ && !Finish() && !closed_) {
    closed_ = true;
    file_.Close();
  }
}

}  // namespace patcher
