#pragma once

// Compresses the new entries of every archive record on all cores while the
// install worker is still busy with earlier work, so that the archive writer
// only has to store finished deflate streams. The output of each entry is
// byte for byte what minizip's own level-9 compression writes, so an archive
// written from these streams (raw mode) is identical to one written by
// zipOpenNewFileInZip + zipWriteInFileInZip + zipCloseFileInZip.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <minizip/zip.h>

namespace patcher {

// One new entry's deflate stream and what its zip headers need.
struct CompressedEntry {
  std::unique_ptr<std::uint8_t[]> bytes;  // the raw deflate stream
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t crc = 0;
  // zlib took the bytes for text; minizip then marks the entry as text in the
  // central directory (internal attributes 1).
  bool text = false;
};

// Where a new entry's bytes lie in the container.
struct EntrySpan {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// Every new entry of every archive record, in container order, found by a
// read-only pass over the container bytes. The pass stops quietly where the
// container is malformed: the worker's own reading reports that.
std::vector<EntrySpan> FindNewEntries(const std::uint8_t* container, std::size_t size);

// zlib raw deflate of `data` with minizip's parameters for a level-9 entry
// (level 9, Z_DEFLATED, -MAX_WBITS, memory level 8, default strategy), fed
// as zipWriteInFileInZip with the whole entry followed by zipCloseFileInZip
// feeds it. False when zlib cannot be set up.
bool CompressEntry(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);

// Writes one compressed entry into `zip` raw, with the same headers minizip
// writes when it compresses the entry itself through zipOpenNewFileInZip
// (no file description, Z_DEFLATED, level 9). The first non-zero result of
// zipOpenNewFileInZip2, zipWriteInFileInZip and zipCloseFileInZipRaw, or
// ZIP_OK.
int WriteCompressedEntry(zipFile zip, const char* name, const CompressedEntry& entry);

struct PrecompressionOptions {
  unsigned threads = 0;  // 0: std::thread::hardware_concurrency()
  // Bound on the uncompressed bytes of entries taken ahead of the writer and
  // not yet handed to it (their compressed results are no larger, give or
  // take deflate's few bytes per block); the entry the writer waits for is
  // always allowed.
  std::size_t window_bytes = 24u << 20;
  // Entries larger than this are left to the writer, which streams them to
  // the archive in bounded pieces: held whole, one such result could be as
  // large as the entry. So the pool never holds more than the window plus
  // one entry of this size.
  std::size_t largest_entry = 4u << 20;
};

// Per-entry bookkeeping counted against the window besides the entry's bytes,
// so that thousands of tiny entries cannot pile up without bound either.
inline constexpr std::size_t kPrecompressionEntryOverhead = 256;

// A pool that compresses `entries` in order, at most a window ahead of the
// consumer, which takes them back in the same order. Destroying it stops the
// pool after the entries in progress and joins every thread.
class EntryPrecompressor {
 public:
  EntryPrecompressor(std::vector<EntrySpan> entries, const PrecompressionOptions& options);
  EntryPrecompressor(const EntryPrecompressor&) = delete;
  EntryPrecompressor& operator=(const EntryPrecompressor&) = delete;
  ~EntryPrecompressor();

  // The next entry's compressed form when it is the entry at `data`/`size`;
  // waits for the pool, or compresses it on the calling thread when no pool
  // thread has taken it yet. False, with nothing consumed, when the next
  // entry is a different one (the consumer then compresses it itself), and
  // false after consuming it when zlib could not compress it or when it is
  // larger than the options' largest entry (the consumer streams it).
  bool Take(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);

  // The number of pool threads that are running.
  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }
  // The most window bytes ever taken ahead of the consumer at once.
  std::size_t PeakBytesAhead();

 private:
  enum class State : std::uint8_t { kWaiting, kRunning, kDone, kFailed, kLeftToWriter };

  void RunPool();
  // Whether entry `index` may be started now; called with the lock held.
  bool MayStart(std::size_t index) const;
  // Moves next_to_start_ past entries left to the writer; lock held.
  void SkipLeftToWriter();

  std::vector<EntrySpan> entries_;
  std::vector<CompressedEntry> results_;
  std::vector<State> states_;
  std::size_t window_bytes_;

  std::mutex mutex_;
  std::condition_variable work_changed_;  // wakes the pool
  std::condition_variable entry_done_;    // wakes the consumer
  std::size_t next_to_start_ = 0;         // entries before it are taken
  std::size_t next_to_consume_ = 0;       // entries before it are handed out
  std::size_t bytes_ahead_ = 0;           // uncompressed bytes taken, not handed out
  std::size_t peak_bytes_ahead_ = 0;
  bool stopping_ = false;

  std::vector<std::thread> threads_;
};

// The pool over every new entry of the decoded container `container`, with
// the default options; none when it cannot be set up (memory), and then the
// writer compresses each entry itself. Never throws.
std::unique_ptr<EntryPrecompressor> StartPrecompression(const std::uint8_t* container,
                                                        std::size_t size);

}  // namespace patcher
