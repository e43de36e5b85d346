#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "install/entry_deflater.h"
#include "install/file_system.h"

namespace patcher {

// The header fields of one entry as the rebuilt archive records them.
struct ZipEntryFields {
  std::uint16_t flag = 0;
  std::uint16_t method = 0;
  std::uint32_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t internal_attributes = 0;
  // Whole extra-field records, written after the name in the local and the
  // central header alike (minizip's local and global extra fields, given the
  // same bytes).
  std::string_view extra;
};

// What ZipWriter writes besides the entries' data and names: for each entry
// a local and a central header, each followed by the name, and after the
// entries at the least the end record.
inline constexpr std::uint64_t kZipHeadersPerEntry = 30 + 46;
inline constexpr std::uint64_t kZipEndRecordSize = 22;

// Writes a zip archive into `file` the way minizip's writer lays one out for
// the calls the rebuild makes (a new archive, entries without extra fields
// or comments but the one a kept name carries, no archive comment), so
// that the bytes are the same: local
// header with version 20 and the final CRC-32 and sizes, no data descriptor,
// the data, and at the end the central directory (version made by 0,
// version needed 20, external attributes 0, disk 0) and the end record,
// with minizip's 64-bit end records once there are more than 65,535
// entries where the platform's minizip writes them. Names longer than 65,535
// bytes and archives beyond 32-bit offsets are refused (as a failed write),
// where minizip would write a header it cannot fill in. Headers and small
// streams reach the file in blocks (kPendingBlock), so a write that fails
// may show at a later call than the one whose bytes it carried.
// Every call returns false once a write has failed; the file is not closed
// then (its owner's destructor does that).
class ZipWriter {
 public:
  explicit ZipWriter(WritableFile& file) : file_(file) {}
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // New entries, below, keep their names where they lie until the directory
  // is written: `name` must stay in place until Finish or Abandon (the
  // rebuild's are the container's). A copy of each of 200,000 names in the
  // directory's records held 5 MB.
  //
  // A new entry from its finished deflate stream (level 9, flag bit 1,
  // date 0, the text mark zlib reported).
  bool AddCompressed(const char* name, std::size_t name_size, const CompressedEntry& entry);
  // A new entry deflated here at level 9 as minizip deflates it: in memory
  // when small, else streamed to the file in bounded pieces, with the local
  // header's CRC-32 and sizes filled in afterwards (or, for a file that
  // cannot overwrite, counted by a first deflate).
  bool AddDeflated(const char* name, std::size_t name_size, const std::uint8_t* data,
                   std::uint32_t size);
  // A new entry of `size` bytes with CRC-32 `crc`, told beforehand, whose
  // bytes `produce` hands to the sink it is given, front to back, as it
  // makes them: deflated as they come, in bounded memory, into the same
  // stream AddDeflated would write, and the local header's compressed size
  // filled in afterwards. A file that cannot overwrite has `produce` run
  // twice, the first time to count the stream. False when `produce` or the
  // sink fails, or the bytes are not `size` many.
  using EntrySink = std::function<bool(const std::uint8_t*, std::size_t)>;
  bool AddProduced(const char* name, std::size_t name_size, std::uint32_t crc, std::uint32_t size,
                   const std::function<bool(const EntrySink&)>& produce);
  // An entry whose `fields.compressed_size` bytes are copied raw from
  // `source` at `offset`. Tells which side failed, if one did; a write side
  // failure also when the archive would outgrow 32-bit offsets.
  CopyResult AddCopied(const char* name, std::size_t name_size, const ZipEntryFields& fields,
                       ReadableFile& source, std::uint64_t offset);

  // Writes the central directory and the end record, then closes the file.
  bool Finish();
  // Leaves the archive as minizip's zipClose leaves one given up half-way:
  // the entries complete so far with their directory, when no write has
  // failed; then closes the file. Results are ignored.
  void Abandon();

  std::uint64_t entries() const { return entries_; }

  // Headers and small streams gather in a block of at most this size before
  // they go to the file: one write for hundreds of small entries rather than
  // two each, a system call apiece (and under Wine a good deal more). A
  // stream this large or larger is written as it comes.
  static constexpr std::size_t kPendingBlock = 256u << 10;

 private:
  bool WriteLocalHeader(const char* name, std::size_t name_size, const ZipEntryFields& fields);
  // Keeps what the entry's central header needs beyond its constants, and
  // the name, or with `name_stays` only where it lies.
  bool AddCentralHeader(const char* name, std::size_t name_size, const ZipEntryFields& fields,
                        bool name_stays);
  // Writes the central headers of every entry kept so far.
  bool WriteDirectory();
  // Appends to the file through the pending block; Flush hands the block to
  // the file, as every call that writes past it (or the file's end) must.
  bool Write(const std::uint8_t* data, std::size_t size);
  bool Flush();
  // Lets the pending block take `size` more bytes; false when it cannot.
  bool MakeRoom(std::size_t size);
  bool Fits(std::uint64_t more) const;

  WritableFile& file_;
  std::uint64_t position_ = 0;
  std::uint64_t local_header_ = 0;  // where the entry being written starts
  std::uint64_t entries_ = 0;
  std::vector<std::vector<std::uint8_t>> directory_;  // kept headers, in blocks, in order
  std::uint64_t directory_size_ = 0;                  // as the file will have it
  std::vector<std::uint8_t> pending_;                 // bytes written here, not yet to the file
  // One zlib state for every entry deflated here, and the memory its
  // streams go to (the largest in-memory stream, or one output block).
  EntryDeflater deflater_;
  std::unique_ptr<std::uint8_t[]> stream_;
  std::size_t stream_size_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace patcher
