#include "install/entry_precompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "payload/container_scanner.h"

namespace patcher {

namespace {

constexpr std::size_t kEntryOverhead = kPrecompressionEntryOverhead;

// Reads the new entries of one archive record into `entries`.
bool ScanNewEntries(ContainerScanner& scanner, std::vector<EntrySpan>& entries) {
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty)) return false;
    if (empty) return true;
    std::uint32_t size = 0;
    const std::uint8_t* start = nullptr;
    if (!scanner.ReadUInt32(&size) || !scanner.TakeBytes(size, &start)) return false;
    entries.push_back(EntrySpan{start, size});
  }
}

}  // namespace

std::vector<EntrySpan> FindNewEntries(const std::uint8_t* container, std::size_t size) {
  std::vector<EntrySpan> entries;
  ContainerScanner scanner(container, size);
  std::uint32_t version = 0;
  if (!scanner.ReadUInt32(&version)) return entries;

  // Whole files: path, byte count, bytes.
  if (!scanner.SkipSizedRecords()) return entries;

  // Archive records: path, new entries, excluded names.
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty) || empty) return entries;
    if (!ScanNewEntries(scanner, entries) || !scanner.SkipNames()) return entries;
  }
}

bool CompressEntry(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  const uLong bound = deflateBound(&stream, size);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bound]);
  if (!buffer) {
    deflateEnd(&stream);
    return false;
  }
  stream.next_out = buffer.get();
  stream.avail_out = static_cast<uInt>(bound);

  // As minizip does: the whole entry with Z_NO_FLUSH, then Z_FINISH until the
  // stream ends. zlib's output does not depend on how the output space is cut,
  // so one buffer of deflateBound bytes gives the same stream as its 64 KiB
  // pieces.
  int result = Z_OK;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = size;
  while (result == Z_OK && stream.avail_in > 0) result = deflate(&stream, Z_NO_FLUSH);
  while (result == Z_OK) result = deflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return false;

  out->bytes = std::move(buffer);
  out->compressed_size = static_cast<std::uint32_t>(produced);
  out->uncompressed_size = size;
  out->crc = static_cast<std::uint32_t>(crc32(0, data, size));
  out->text = stream.data_type == Z_TEXT;
  return true;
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
  result = zipWriteInFileInZip(zip, entry.bytes.get(), entry.compressed_size);
  if (result != ZIP_OK) return result;
  return zipCloseFileInZipRaw(zip, entry.uncompressed_size, entry.crc);
}

EntryPrecompressor::EntryPrecompressor(std::vector<EntrySpan> entries,
                                       const PrecompressionOptions& options)
    : entries_(std::move(entries)),
      results_(entries_.size()),
      states_(entries_.size(), State::kWaiting),
      window_bytes_(options.window_bytes) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].size > options.largest_entry) states_[i] = State::kLeftToWriter;
  }
  SkipLeftToWriter();
  unsigned count = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  if (count == 0) count = 1;
  count = static_cast<unsigned>(std::min<std::size_t>(count, entries_.size()));
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { RunPool(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; the consumer compresses what nobody took
    }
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

void EntryPrecompressor::SkipLeftToWriter() {
  while (next_to_start_ < entries_.size() && states_[next_to_start_] == State::kLeftToWriter) {
    ++next_to_start_;
  }
}

bool EntryPrecompressor::MayStart(std::size_t index) const {
  if (stopping_ || index >= entries_.size()) return false;
  return index == next_to_consume_ ||
         bytes_ahead_ + entries_[index].size + kEntryOverhead <= window_bytes_;
}

void EntryPrecompressor::RunPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_changed_.wait(lock, [this] { return stopping_ || MayStart(next_to_start_); });
    if (stopping_) return;
    const std::size_t index = next_to_start_++;
    SkipLeftToWriter();
    states_[index] = State::kRunning;
    bytes_ahead_ += entries_[index].size + kEntryOverhead;
    peak_bytes_ahead_ = std::max(peak_bytes_ahead_, bytes_ahead_);
    const EntrySpan span = entries_[index];

    lock.unlock();
    CompressedEntry result;
    const bool ok = CompressEntry(span.data, span.size, &result);
    lock.lock();

    results_[index] = std::move(result);
    states_[index] = ok ? State::kDone : State::kFailed;
    if (index == next_to_consume_) entry_done_.notify_one();
  }
}

std::size_t EntryPrecompressor::PeakBytesAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_ahead_;
}

bool EntryPrecompressor::Take(const std::uint8_t* data, std::uint32_t size, CompressedEntry* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t index = next_to_consume_;
  if (index >= entries_.size() || entries_[index].data != data || entries_[index].size != size) {
    return false;
  }

  if (states_[index] == State::kLeftToWriter) {
    ++next_to_consume_;
    return false;
  }
  if (states_[index] == State::kWaiting) {
    // No pool thread has reached it: compress it here rather than wait.
    ++next_to_start_;
    SkipLeftToWriter();
    ++next_to_consume_;
    lock.unlock();
    work_changed_.notify_all();
    return CompressEntry(data, size, out);
  }

  entry_done_.wait(lock, [&] { return states_[index] != State::kRunning; });
  const bool ok = states_[index] == State::kDone;
  *out = std::move(results_[index]);
  ++next_to_consume_;
  bytes_ahead_ -= size + kEntryOverhead;
  lock.unlock();
  work_changed_.notify_all();
  return ok;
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
