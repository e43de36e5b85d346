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

// The pool starts this many threads and adds one, up to its most, each time
// the writer finds it behind: waiting for a batch while no later one is
// done either (a wait with later batches done is only the first batch's
// lateness, the pool keeping up), or reaching an entry no thread has taken;
// but not before the thread added last has taken work, so that the pool
// grows as fast as added threads take effect, not as fast as the writer can
// ask. Every thread costs memory, its zlib state (a quarter of a megabyte)
// and, under Wine, about 1 MiB more that Wine touches for each thread
// whatever it does. Grown this way, the pool for the benchmark's 200,000
// tiny entries had 5 threads under Wine (8 to 10 on Linux, whose writer is
// faster), while its patch of 4,090 mostly larger entries, which the
// writer waits for, got nearly every core: with a fixed 8 threads that
// patch installed in 1.2 s instead of 1.0 s on 15 cores.
inline constexpr unsigned kFirstPoolThreads = 2;
// The default most: beyond it the threads' memory under Wine would outgrow
// what an install may hold beside its container.
inline constexpr unsigned kMostPoolThreads = 16;

struct PrecompressionOptions {
  // The most threads; 0: std::thread::hardware_concurrency(), at most
  // kMostPoolThreads.
  unsigned threads = 0;
  // Bound on the bytes held for the streams of entries taken ahead of the
  // writer and not yet handed to it (zlib's bound of each stream, which is
  // what is allocated for it); the entry the writer waits for is always
  // allowed.
  std::size_t window_bytes = 24u << 20;
  // Bound on the number of those entries, whatever their size: each one
  // costs its record and its stream's margin (some 40 bytes) however small
  // it is, and hundreds of thousands of empty entries must not pile up, as
  // they did when only bytes were counted. 4,096 entries hold at most some
  // 160 KiB of that. They are also enough: the pool sleeps when the window
  // is full and is woken when a quarter of it is free, so the other three
  // quarters (3,072 entries, some 3 ms of the writer at its fastest, 1 us an
  // entry) cover the threads' waking, and 16 threads with a batch in hand
  // and one waiting need 1,024.
  std::size_t window_entries = 4096;
  // Entries larger than this are left to the writer, which streams them to
  // the archive in bounded pieces: held whole, one such result could be as
  // large as the entry. So the pool never holds more than the window plus
  // one entry of this size.
  std::size_t largest_entry = 4u << 20;
};

// A pool thread takes consecutive entries together, up to this many and up
// to kPrecompressionBatchBytes of their bytes (an entry larger than that
// goes alone): one lock, one allocation for the streams and at most one
// wake-up of the consumer per batch rather than one of each per entry. Under
// Wine every wait and wake-up of a thread is a request to the wine server.
inline constexpr std::size_t kPrecompressionBatchEntries = 32;
inline constexpr std::size_t kPrecompressionBatchBytes = 64u << 10;

// A pool that compresses `entries` in order, at most a window ahead of the
// consumer, which takes them back in the same order. Each pool thread keeps
// one EntryDeflater for all its entries. Pool threads that find the window
// full sleep until the consumer has emptied a quarter of it (or all of what
// it held), so that they wake a few times a window, not once a batch.
// Destroying the pool stops it after the batches in progress and joins
// every thread.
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
  // stream's bytes stay valid until the next call or the pool's end. Only
  // one thread may call it; it locks once a batch, not once an entry.
  bool Take(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);

  // The number of pool threads started so far.
  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }
  // The most window bytes, and the most entries, ever held for entries the
  // pool took and the consumer has not finished (the batch it is taking
  // entries from included).
  std::size_t PeakBytesAhead();
  std::size_t PeakEntriesAhead();

 private:
  enum class State : std::uint8_t { kRunning, kDone };

  struct Result {
    CompressedEntry entry;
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
  // Whether sleeping pool threads are to be woken now; lock held.
  bool WorthWaking() const;
  bool LeftToWriter(std::size_t index) const;
  // Moves next_to_start_ past entries left to the writer; lock held.
  void SkipLeftToWriter();
  // Deflates an entry no pool thread has taken on the consumer's thread.
  bool CompressHere(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out);
  // Entry `index` of the done batch `batch`; lock not needed.
  static bool HandOut(const Batch& batch, std::size_t index, CompressedEntry* out);
  // Starts one more pool thread, unless there are as many as allowed; on
  // the consumer's thread, the only one that touches threads_.
  void AddThread();
  // Whether no batch after the first is done; lock held.
  bool NoneDoneAfterTheFirst() const;
  // Whether every thread started has taken work; lock held.
  bool AllThreadsWorking() const;

  std::vector<EntrySpan> entries_;
  PrecompressionOptions options_;

  std::mutex mutex_;
  std::condition_variable work_changed_;  // wakes the pool
  std::condition_variable batch_done_;    // wakes the consumer
  std::deque<Batch> batches_;             // taken and not yet finished, in order
  std::size_t next_to_start_ = 0;         // entries before it are taken
  std::size_t finished_to_ = 0;           // entries before it the consumer is done with
  std::size_t entries_ahead_ = 0;         // in batches_
  std::size_t bytes_ahead_ = 0;           // held for the streams in batches_
  std::size_t peak_entries_ahead_ = 0;
  std::size_t peak_bytes_ahead_ = 0;
  unsigned idle_threads_ = 0;
  unsigned working_threads_ = 0;  // threads that have taken a batch
  bool consumer_waiting_ = false;
  bool stopping_ = false;

  // The consumer's own: where it is, the done batch it takes entries from
  // (the first of batches_), and its deflate for entries no pool thread took.
  std::size_t next_ = 0;
  const Batch* current_ = nullptr;
  EntryDeflater consumer_deflater_;
  std::unique_ptr<std::uint8_t[]> consumer_stream_;
  std::size_t consumer_stream_size_ = 0;

  unsigned most_threads_ = 1;
  std::vector<std::thread> threads_;
};

// The pool over every new entry of the decoded container `container`, with
// the default options; none when it cannot be set up (memory), and then the
// writer compresses each entry itself. Never throws.
std::unique_ptr<EntryPrecompressor> StartPrecompression(const std::uint8_t* container,
                                                        std::size_t size);

}  // namespace patcher
