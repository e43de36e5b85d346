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
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <minizip/zip.h>

#include "install/entry_deflater.h"

namespace patcher {

// Where a new entry's bytes lie in the container.
struct EntrySpan {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// Every new entry of every archive record, in container order, found by a
// read-only pass over the container bytes. The pass stops quietly where the
// container is malformed: the worker's own reading reports that.
std::vector<EntrySpan> FindNewEntries(const std::uint8_t* container, std::size_t size);

// Writes one compressed entry into `zip` raw, with the same headers minizip
// writes when it compresses the entry itself through zipOpenNewFileInZip
// (no file description, Z_DEFLATED, level 9). The first non-zero result of
// zipOpenNewFileInZip2, zipWriteInFileInZip and zipCloseFileInZipRaw, or
// ZIP_OK.
int WriteCompressedEntry(zipFile zip, const char* name, const CompressedEntry& entry);

struct PrecompressionOptions {
  unsigned threads = 0;  // 0: std::thread::hardware_concurrency()
  // Bound on the bytes held for the streams of entries taken ahead of the
  // writer and not yet handed to it (zlib's bound of each stream, which is
  // what is allocated for it); the entry the writer waits for is always
  // allowed.
  std::size_t window_bytes = 24u << 20;
  // Bound on the number of those entries, whatever their size: each one
  // taken ahead costs its record and its share of a batch however small it
  // is, and thousands of empty entries must not pile up either. 4,096 is
  // twice the batches (of kPrecompressionBatchEntries) that 64 threads work
  // on at once: every thread has a batch in hand and one finished waiting,
  // so the writer never waits for want of work taken; taking more ahead
  // would only hold more memory, not write any sooner.
  std::size_t window_entries = 4096;
  // Entries larger than this are left to the writer, which streams them to
  // the archive in bounded pieces: held whole, one such result could be as
  // large as the entry. So the pool never holds more than the window plus
  // one entry of this size.
  std::size_t largest_entry = 4u << 20;
};

// A pool thread takes consecutive entries together, up to this many and up
// to kPrecompressionBatchBytes of their bytes (an entry larger than that
// goes alone): one lock, one wake-up and one allocation for the streams of
// the batch rather than one of each per entry.
inline constexpr std::size_t kPrecompressionBatchEntries = 32;
inline constexpr std::size_t kPrecompressionBatchBytes = 64u << 10;

// A pool that compresses `entries` in order, at most a window ahead of the
// consumer, which takes them back in the same order. Each pool thread keeps
// one EntryDeflater for all its entries. Destroying the pool stops it after
// the batches in progress and joins every thread.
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
  // larger than the options' largest entry (the consumer streams it). The
  // stream's bytes stay valid until the next call or the pool's end.
  bool Take(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);

  // The number of pool threads that are running.
  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }
  // The most window bytes, and the most entries, ever taken ahead of the
  // consumer at once. Besides these the consumer holds the batch of the
  // entry it took last: at most kPrecompressionBatchEntries entries, and
  // kPrecompressionBatchBytes plus zlib's margin or one entry's bound.
  std::size_t PeakBytesAhead();
  std::size_t PeakEntriesAhead();

 private:
  enum class State : std::uint8_t { kRunning, kDone };

  struct Result {
    CompressedEntry entry;
    std::size_t bound = 0;  // held for its stream
    bool ok = false;
  };

  // Consecutive entries taken by one pool thread, and their streams.
  struct Batch {
    std::size_t first = 0;  // index of its first entry
    std::size_t count = 0;
    std::size_t bytes = 0;  // held for the streams: the sum of their bounds
    State state = State::kRunning;
    bool failed = false;  // no memory for its streams: the writer compresses them
    std::unique_ptr<std::uint8_t[]> streams;
    std::unique_ptr<Result[]> results;
  };

  void RunPool();
  // Takes the batch that starts at next_to_start_, or none when there is
  // nothing to take or the window is full; lock held.
  Batch* TakeBatch(EntryDeflater& deflater);
  // Deflates a taken batch; lock not held.
  void Compress(Batch& batch, EntryDeflater& deflater) const;
  // Whether `entries` more entries with `bytes` of streams fit the window
  // now; lock held.
  bool Fits(std::size_t entries, std::size_t bytes) const;
  bool LeftToWriter(std::size_t index) const;
  // Moves next_to_start_ past entries left to the writer; lock held.
  void SkipLeftToWriter();
  // Deflates an entry no pool thread has taken on the consumer's thread.
  bool CompressHere(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);
  // Frees the batches whose every entry is handed out; lock held.
  void ReleaseConsumed();

  std::vector<EntrySpan> entries_;
  PrecompressionOptions options_;

  std::mutex mutex_;
  std::condition_variable work_changed_;  // wakes the pool
  std::condition_variable batch_done_;    // wakes the consumer
  std::deque<Batch> batches_;             // taken and not yet freed, in order
  std::size_t next_to_start_ = 0;         // entries before it are taken
  std::size_t next_to_consume_ = 0;       // entries before it are handed out
  std::size_t entries_ahead_ = 0;         // taken by the pool, not handed out
  std::size_t bytes_ahead_ = 0;           // held for those entries' streams
  std::size_t peak_entries_ahead_ = 0;
  std::size_t peak_bytes_ahead_ = 0;
  bool stopping_ = false;

  // The consumer's own, for entries no pool thread has taken.
  EntryDeflater consumer_deflater_;
  std::unique_ptr<std::uint8_t[]> consumer_stream_;
  std::size_t consumer_stream_size_ = 0;

  std::vector<std::thread> threads_;
};

// The pool over every new entry of the decoded container `container`, with
// the default options; none when it cannot be set up (memory), and then the
// writer compresses each entry itself. Never throws.
std::unique_ptr<EntryPrecompressor> StartPrecompression(const std::uint8_t* container,
                                                        std::size_t size);

}  // namespace patcher
