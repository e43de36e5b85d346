#include "install/entry_precompression.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

#include "payload/container_scanner.h"
#include "payload/delta_record.h"

namespace patcher {

namespace {

// Hands every new entry of one archive record to `visit`.
template <typename Visit>
bool ScanNewEntries(ContainerScanner& scanner, const Visit& visit) {
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty)) return false;
    if (empty) return true;
    std::uint32_t size = 0;
    const std::uint8_t* start = nullptr;
    if (!scanner.ReadUInt32(&size)) return false;
    // A delta entry's bytes do not exist until the worker makes them.
    if (size == kDeltaRecordMark) {
      DeltaRecord record;
      if (!ScanDeltaRecord(scanner, &record)) return false;
      continue;
    }
    if (!scanner.TakeBytes(size, &start)) return false;
    visit(EntrySpan{start, size});
  }
}

// Hands every new entry of the container to `visit`, in order, up to where
// the container is malformed.
template <typename Visit>
void ScanContainer(const std::uint8_t* container, std::size_t size, const Visit& visit) {
  ContainerScanner scanner(container, size);
  std::uint32_t version = 0;
  if (!scanner.ReadUInt32(&version)) return;

  // Whole files: path, byte count, bytes.
  if (!scanner.SkipSizedRecords()) return;

  // Archive records: path, new entries, excluded names.
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty) || empty) return;
    if (!ScanNewEntries(scanner, visit) || !scanner.SkipNames()) return;
  }
}

}  // namespace

std::vector<EntrySpan> FindNewEntries(const std::uint8_t* container, std::size_t size) {
  // Counted first, so that the list is allocated once at its size: for
  // 200,000 entries a growing vector held half as much again at its last
  // copy.
  std::size_t count = 0;
  ScanContainer(container, size, [&count](const EntrySpan&) { ++count; });
  std::vector<EntrySpan> entries;
  entries.reserve(count);
  ScanContainer(container, size, [&entries](const EntrySpan& span) { entries.push_back(span); });
  return entries;
}

int WriteCompressedEntry(zipFile zip, const char* name, const CompressedEntry& entry) {
  // Without a file description minizip writes date 0 and attributes 0, and
  // marks text entries after compressing them. A raw write cannot be marked
  // afterwards, so a text entry gets a description with internal attributes
  // 1 and the calendar date that minizip turns into DOS date 0: its month is
  // stored plus one, so a month of "minus one" with every other field 0 gives
  // 0 in every bit.
  zip_fileinfo text_info{};
  text_info.tmz_date.tm_mon = static_cast<decltype(text_info.tmz_date.tm_mon)>(-1);
  text_info.internal_fa = 1;
  const zip_fileinfo* info = entry.text ? &text_info : nullptr;

  int result =
      zipOpenNewFileInZip2(zip, name, info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
  if (result != ZIP_OK) return result;
  result = zipWriteInFileInZip(zip, entry.bytes, entry.compressed_size);
  if (result != ZIP_OK) return result;
  return zipCloseFileInZipRaw(zip, entry.uncompressed_size, entry.crc);
}

EntryPrecompressor::EntryPrecompressor(std::vector<EntrySpan> entries,
                                       const PrecompressionOptions& options)
    : entries_(std::move(entries)), options_(options) {
  SkipLeftToWriter();
  unsigned most = options.threads;
  if (most == 0) most = std::min(std::thread::hardware_concurrency(), kMostPoolThreads);
  most_threads_ = static_cast<unsigned>(std::min<std::size_t>(std::max(most, 1u), entries_.size()));
  for (unsigned i = 0; i < kFirstPoolThreads; ++i) AddThread();
}

void EntryPrecompressor::AddThread() {
  if (threads_.size() >= most_threads_) return;
  try {
    threads_.emplace_back([this] { RunPool(); });
  } catch (const std::system_error&) {
    most_threads_ = static_cast<unsigned>(threads_.size());  // the consumer does the rest
  }
}

EntryPrecompressor::~EntryPrecompressor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool EntryPrecompressor::LeftToWriter(std::size_t index) const {
  return entries_[index].size > options_.largest_entry;
}

void EntryPrecompressor::SkipLeftToWriter() {
  while (next_to_start_ < entries_.size() && LeftToWriter(next_to_start_)) ++next_to_start_;
}

bool EntryPrecompressor::Fits(std::size_t entries, std::size_t bytes) const {
  return entries_ahead_ + entries <= options_.window_entries &&
         bytes_ahead_ + bytes <= options_.window_bytes;
}

bool EntryPrecompressor::WorthWaking() const {
  if (idle_threads_ == 0 || next_to_start_ >= entries_.size()) return false;
  return entries_ahead_ == 0 ||
         Fits(options_.window_entries / 4 + 1, options_.window_bytes / 4 + 1);
}

EntryPrecompressor::Batch* EntryPrecompressor::TakeBatch(EntryDeflater& deflater) {
  const std::size_t first = next_to_start_;
  std::size_t count = 0, bytes = 0, input = 0;
  for (std::size_t index = first;
       index < entries_.size() && !LeftToWriter(index) && count < kPrecompressionBatchEntries;
       ++index) {
    const std::uint32_t size = entries_[index].size;
    if (count > 0 && input + size > kPrecompressionBatchBytes) break;
    const std::size_t bound = deflater.Bound(size);
    // The entry the writer waits for goes whatever the window holds (it
    // holds nothing then).
    const bool waited_for = count == 0 && index == finished_to_;
    if (bound == 0 || (!waited_for && !Fits(count + 1, bytes + bound))) break;
    ++count;
    bytes += bound;
    input += size;
  }
  if (count == 0) return nullptr;

  Batch batch;
  batch.first = first;
  batch.count = count;
  batch.bytes = bytes;
  batches_.push_back(std::move(batch));
  next_to_start_ = first + count;
  SkipLeftToWriter();
  entries_ahead_ += count;
  bytes_ahead_ += bytes;
  peak_entries_ahead_ = std::max(peak_entries_ahead_, entries_ahead_);
  peak_bytes_ahead_ = std::max(peak_bytes_ahead_, bytes_ahead_);
  return &batches_.back();
}

void EntryPrecompressor::Compress(Batch& batch, EntryDeflater& deflater) const {
  // One allocation for the streams of the whole batch, each at its bound.
  batch.streams.reset(new (std::nothrow) std::uint8_t[batch.bytes]);
  batch.results.reset(new (std::nothrow) Result[batch.count]);
  if (batch.streams == nullptr || batch.results == nullptr) {
    batch.failed = true;  // the writer compresses these entries itself
    return;
  }
  std::uint8_t* out = batch.streams.get();
  for (std::size_t i = 0; i < batch.count; ++i) {
    const EntrySpan& span = entries_[batch.first + i];
    Result& result = batch.results[i];
    result.ok = deflater.Deflate(span.data, span.size, out, &result.entry);
    out += deflater.Bound(span.size);
  }
}

void EntryPrecompressor::RunPool() {
  EntryDeflater deflater;
  // Without its own zlib state a thread cannot help; the others and the
  // consumer do the work.
  if (deflater.Bound(0) == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  bool working = false;
  while (!stopping_) {
    Batch* batch = TakeBatch(deflater);
    if (batch != nullptr && !working) {
      working = true;
      ++working_threads_;
    }
    if (batch == nullptr) {
      ++idle_threads_;
      work_changed_.wait(lock);
      --idle_threads_;
      continue;
    }
    lock.unlock();
    // Only this thread touches the batch until it is marked done.
    Compress(*batch, deflater);
    lock.lock();
    batch->state = State::kDone;
    if (consumer_waiting_ && batch == &batches_.front()) batch_done_.notify_one();
  }
}

std::size_t EntryPrecompressor::PeakBytesAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_ahead_;
}

std::size_t EntryPrecompressor::PeakEntriesAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_entries_ahead_;
}

bool EntryPrecompressor::CompressHere(const std::uint8_t* data, std::uint32_t size,
                                      CompressedEntry* out) {
  const std::size_t bound = consumer_deflater_.Bound(size);
  if (bound == 0) return false;
  if (bound > consumer_stream_size_) {
    consumer_stream_.reset(new (std::nothrow) std::uint8_t[bound]);
    consumer_stream_size_ = consumer_stream_ != nullptr ? bound : 0;
    if (consumer_stream_ == nullptr) return false;
  }
  return consumer_deflater_.Deflate(data, size, consumer_stream_.get(), out);
}

bool EntryPrecompressor::AllThreadsWorking() const { return working_threads_ == threads_.size(); }

bool EntryPrecompressor::NoneDoneAfterTheFirst() const {
  // Running batches are as many as the threads at most, so this stops soon.
  for (auto batch = std::next(batches_.begin()); batch != batches_.end(); ++batch) {
    if (batch->state == State::kDone) return false;
  }
  return true;
}

bool EntryPrecompressor::HandOut(const Batch& batch, std::size_t index, CompressedEntry* out) {
  if (batch.failed) return false;
  const Result& result = batch.results[index - batch.first];
  if (result.ok) *out = result.entry;
  return result.ok;
}

bool EntryPrecompressor::Take(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out) {
  const std::size_t index = next_;
  if (index >= entries_.size() || entries_[index].data != data || entries_[index].size != size) {
    return false;
  }
  ++next_;
  // The rest of a done batch needs no lock: no pool thread touches it again,
  // and only this thread frees it.
  if (current_ != nullptr && index < current_->first + current_->count) {
    return HandOut(*current_, index, out);
  }

  std::unique_lock<std::mutex> lock(mutex_);
  if (current_ != nullptr) {
    // Done with it: its bytes were valid until this call.
    entries_ahead_ -= current_->count;
    bytes_ahead_ -= current_->bytes;
    batches_.pop_front();
    current_ = nullptr;
  }
  finished_to_ = index;
  const auto unlock_and_wake = [&] {
    const bool wake = WorthWaking();
    lock.unlock();
    if (wake) work_changed_.notify_all();
  };
  // Every earlier batch is finished, so the entry's, if a pool thread took
  // it, is the first, and begins with it.
  const bool taken = index < next_to_start_ && !LeftToWriter(index) && !batches_.empty() &&
                     batches_.front().first == index;
  if (!taken) {
    finished_to_ = index + 1;
    next_to_start_ = std::max(next_to_start_, index + 1);
    SkipLeftToWriter();
    const bool work_left = next_to_start_ < entries_.size() && AllThreadsWorking();
    unlock_and_wake();
    // Larger than the largest the pool takes: the writer streams it.
    if (LeftToWriter(index)) return false;
    // No pool thread has reached it: compressed here rather than waited
    // for, and the pool, behind, gets one more thread.
    if (work_left) AddThread();
    return CompressHere(data, size, out);
  }

  Batch& batch = batches_.front();
  const bool behind = batch.state != State::kDone && next_to_start_ < entries_.size() &&
                      AllThreadsWorking() && NoneDoneAfterTheFirst();
  consumer_waiting_ = true;
  batch_done_.wait(lock, [&] { return batch.state == State::kDone; });
  consumer_waiting_ = false;
  current_ = &batch;
  unlock_and_wake();
  if (behind) AddThread();
  return HandOut(batch, index, out);
}

std::unique_ptr<EntryPrecompressor> StartPrecompression(const std::uint8_t* container,
                                                        std::size_t size) {
  try {
    return std::make_unique<EntryPrecompressor>(FindNewEntries(container, size),
                                                PrecompressionOptions{});
  } catch (const std::exception&) {
    return nullptr;  // a speed-up only: the install goes on without it
  }
}

}  // namespace patcher
