#include "delta/encoder/delta_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/delta_stream_writer.h"
#include "delta/encoder/delta_pieces.h"
#include "delta/encoder/hash_matcher.h"
#include "delta/encoder/literal_matcher.h"
#include "delta/encoder/lzma_estimate.h"
#include "delta/encoder/lzma_on_base.h"
#include "delta/encoder/suffix_matcher.h"
#include "delta/x64_filter.h"

namespace patcher::delta {

bool MemoryInput::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
                         std::string* error) {
  if (offset > size_ || size > size_ - offset) {
    *error = "read past the end";
    return false;
  }
  if (size != 0) std::memcpy(data, data_ + offset, size);
  return true;
}

namespace {

bool ReadWhole(EncoderInput& input, std::vector<std::uint8_t>* bytes, std::string* error) {
  bytes->resize(static_cast<std::size_t>(input.Size()));
  return bytes->empty() || input.ReadAt(0, bytes->data(), bytes->size(), error);
}

bool LooksLikeExecutable(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// An x86-64 Windows executable: "MZ", and at the offset found at 0x3C the
// "PE\0\0" signature and machine 0x8664.
bool LooksLikeX64Executable(const std::vector<std::uint8_t>& bytes) {
  if (!LooksLikeExecutable(bytes) || bytes.size() < 0x40) return false;
  const std::size_t header = static_cast<std::size_t>(bytes[0x3C]) | bytes[0x3D] << 8 |
                             static_cast<std::size_t>(bytes[0x3E]) << 16 |
                             static_cast<std::size_t>(bytes[0x3F]) << 24;
  if (header > bytes.size() || bytes.size() - header < 6) return false;
  const std::uint8_t* pe = bytes.data() + header;
  return pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0 && pe[4] == 0x64 && pe[5] == 0x86;
}

std::vector<std::uint8_t> Converted(const std::vector<std::uint8_t>& bytes, std::uint8_t filter) {
  std::vector<std::uint8_t> converted = bytes;
  if (converted.empty()) return converted;
  if (filter == kFilterX64) ConvertX64(converted.data(), converted.size(), 0, true);
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(converted.data(), converted.size(), 0, &state);
  return converted;
}

// Settings that together do well: few bytes of gain for close versions,
// more for far-apart ones and large DLLs. Only runs of 1 KiB and more of
// equal bytes are copied: shorter ones stay zero differences inside one
// long kAdd, which the container packs far better than a kCopy and a kAdd
// for each run (esbuild.exe's delta 12% smaller).
const MatchSettings kDefaultSettings[] = {{6, 1024}, {16, 1024}, {32, 1024}};

// The streams from both inputs held whole, one for each setting, with the
// base's suffix array; with `reparse`, each also with its literals and
// copies parsed again by cost (literal_matcher.h), which pays on text and
// not on executables, whose literals LZMA packs too well for copies to pay.
void EncodeHeld(const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& result,
                std::uint8_t filter, const EncoderOptions& options,
                const std::vector<MatchSettings>& settings, unsigned threads, bool reparse,
                std::vector<std::vector<std::uint8_t>>* streams) {
  const SuffixIndex index = BuildSuffixIndex(base.data(), base.size(), options.suffix_stretch,
                                             threads, options.prefix_table_from);
  for (const MatchSettings& setting : settings) {
    SuffixMatchOptions match;
    match.threads = threads;
    match.copy_run = setting.copy_run;
    match.min_gain = setting.min_gain;
    const std::vector<PieceList> lists =
        MatchWithSuffixArray(index, result.data(), result.size(), match);
    DeltaStreamWriter writer(filter);
    WritePieces(lists, &writer);
    streams->push_back(writer.Finish());
    if (!reparse || !WorthMatchingLiterals(lists, result.size())) continue;
    // The same with the literals and copies parsed again by cost (the
    // differences kept), for the smallest to be chosen from both.
    LiteralMatchOptions literal;
    literal.threads = threads;
    DeltaStreamWriter reparsed(filter);
    WritePieces(MatchLiterals(index, result.data(), result.size(), lists, literal), &reparsed);
    streams->push_back(reparsed.Finish());
  }
}

// How small each stream compresses, estimated on a few threads at once
// (each compression uses two), as many as fit in about 768 MiB of
// match-finder memory (some 12 bytes a byte of dictionary).
std::vector<std::uint64_t> EstimatedSizes(
    const std::vector<const std::vector<std::uint8_t>*>& streams, unsigned threads) {
  std::vector<std::uint64_t> sizes(streams.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next++; k < streams.size(); k = next++) {
      sizes[k] = CompressedSize(streams[k]->data(), streams[k]->size());
    }
  };
  std::size_t largest = 1;
  for (const std::vector<std::uint8_t>* stream : streams)
    largest = std::max(largest, stream->size());
  const std::size_t dictionary = std::min(largest, kEstimateDictionary);
  const std::size_t fit = std::max<std::size_t>(1, (std::size_t{768} << 20) / (12 * dictionary));
  const std::size_t workers_wanted =
      std::min<std::size_t>({streams.size(), fit, std::max(1u, std::min(threads / 2, 4u))});
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < workers_wanted; ++k) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return sizes;
}

// The stream to keep: the filter whose first stream compresses smallest,
// then the smallest of that filter's streams. The settings rank alike under
// every filter (on esbuild.exe and the swc DLLs, each filter's streams come
// in the same order), so this picks what estimating every stream would, with
// one estimate a filter and one a further setting; each costs seconds on a
// program of 10 MB. With `size`, its estimate too, made if it was not.
std::vector<std::uint8_t> SmallestStream(
    std::vector<std::vector<std::vector<std::uint8_t>>>& per_filter, unsigned threads,
    std::uint64_t* size) {
  std::size_t filter = 0;
  std::uint64_t first_size = 0;
  if (per_filter.size() == 1 && per_filter.front().size() == 1) {
    std::vector<std::uint8_t>& only = per_filter.front().front();
    if (size != nullptr) *size = CompressedSize(only.data(), only.size());
    return std::move(only);
  }
  if (per_filter.size() > 1) {
    std::vector<const std::vector<std::uint8_t>*> firsts;
    for (const auto& streams : per_filter) firsts.push_back(&streams.front());
    const std::vector<std::uint64_t> sizes = EstimatedSizes(firsts, threads);
    filter = static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
    first_size = sizes[filter];
  }
  std::vector<std::vector<std::uint8_t>>& streams = per_filter[filter];
  if (streams.size() == 1) {
    if (size != nullptr) *size = first_size;
    return std::move(streams.front());
  }
  std::vector<const std::vector<std::uint8_t>*> rest;
  for (std::size_t k = per_filter.size() > 1 ? 1 : 0; k < streams.size(); ++k)
    rest.push_back(&streams[k]);
  std::vector<std::uint64_t> sizes = EstimatedSizes(rest, threads);
  if (per_filter.size() > 1) sizes.insert(sizes.begin(), first_size);
  const auto best =
      static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
  if (size != nullptr) *size = sizes[best];
  return std::move(streams[best]);
}

std::uint64_t InsertedBytes(const std::vector<PieceList>& lists) {
  std::uint64_t inserted = 0;
  for (const PieceList& list : lists) {
    for (const Piece& piece : list.pieces) {
      if (piece.op == Op::kInsert) inserted += piece.length;
    }
  }
  return inserted;
}

// Joins a thread on the way out, however the scope is left.
struct JoinOnExit {
  std::thread& thread;
  ~JoinOnExit() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

bool MakeDelta(EncoderInput& base, EncoderInput& result, const EncoderOptions& options,
               std::vector<std::uint8_t>* delta, std::string* error) {
  const unsigned threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t base_size = base.Size();
  const std::uint64_t result_size = result.Size();
  const bool held =
      base_size + result_size <= options.suffix_sort_limit && base_size < (1u << 31) - 1;
  // Above kHashesFirstFrom, where sorting takes long, the block hashes go
  // first; when they leave next to nothing unmatched, sorting could only
  // make the few changed bytes a little smaller, and when they match next
  // to nothing, the result is new data that sorting would search in vain.
  // Below it the hashes go first too for a result of new_data_probe_from
  // bytes or more, for that second case alone: a re-encoded texture or
  // sound under the same name cost some 30 s of sorting and estimates for
  // 30 MiB, where the hashes take under two.
  const bool hashes_first = !held || base_size > kHashesFirstFrom;
  if (hashes_first || result_size >= options.new_data_probe_from) {
    std::vector<PieceList> lists;
    if (!MatchWithHashes(base, result, threads, &lists, error)) return false;
    const std::uint64_t inserted = InsertedBytes(lists);
    const bool new_data = inserted >= result_size - result_size / 16;
    if (!held || new_data || (hashes_first && inserted <= result_size / 64)) {
      DeltaStreamWriter writer(kFilterNone);
      WritePieces(lists, &writer);
      *delta = writer.Finish();
      return true;
    }
  }

  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
  if (!ReadWhole(base, &old_bytes, error) || !ReadWhole(result, &new_bytes, error)) return false;
  const bool small_enough = base_size <= kFilteredBaseLimit;
  const bool executable = LooksLikeExecutable(old_bytes) || LooksLikeExecutable(new_bytes);
  const bool x64 = LooksLikeX64Executable(old_bytes) || LooksLikeX64Executable(new_bytes);
  std::vector<std::uint8_t> filters;
  if (!small_enough || options.filter == FilterChoice::kNone) {
    filters.push_back(kFilterNone);
  } else if (options.filter == FilterChoice::kX86) {
    filters.push_back(kFilterX86);
  } else if (options.filter == FilterChoice::kX64) {
    filters.push_back(kFilterX64);
  } else {
    filters.push_back(kFilterNone);
    if (executable) filters.push_back(kFilterX86);
    if (x64) filters.push_back(kFilterX64);
  }
  std::vector<MatchSettings> settings = options.settings;
  if (settings.empty()) settings.assign(std::begin(kDefaultSettings), std::end(kDefaultSettings));

  // The LZMA stream on the base, on a thread of its own next to the
  // operations streams (its match finder uses two), with the filter that
  // suits the inputs best, and kept when its estimate is smaller. It is
  // LZMA data already, so the container's compression only adds to it; the
  // estimate measures by how much.
  std::vector<std::uint8_t> lzma_stream;
  std::uint64_t lzma_size = std::numeric_limits<std::uint64_t>::max();
  std::thread lzma_thread;
  const JoinOnExit join_lzma{lzma_thread};
  const std::uint32_t dictionary =
      options.lzma_on_base ? LzmaOnBaseDictionary(base_size, result_size) : 0;
  if (dictionary != 0) {
    lzma_thread = std::thread([&] {
      LzmaOnBaseSettings coding;
      if (executable) coding.lc = 0;
      if (MakeLzmaOnBase(old_bytes.data(), old_bytes.size(), new_bytes.data(), new_bytes.size(),
                         filters.back(), dictionary, coding, &lzma_stream)) {
        lzma_size = CompressedSize(lzma_stream.data(), lzma_stream.size());
      }
    });
  }

  // Each filter at once, on a share of the threads.
  std::vector<std::vector<std::vector<std::uint8_t>>> per_filter(filters.size());
  const unsigned share = std::max(1u, threads / static_cast<unsigned>(filters.size()));
  std::vector<std::thread> others;
  for (std::size_t k = 1; k < filters.size(); ++k) {
    others.emplace_back([&, k] {
      EncodeHeld(Converted(old_bytes, filters[k]), Converted(new_bytes, filters[k]), filters[k],
                 options, settings, share, !executable, &per_filter[k]);
    });
  }
  if (filters[0] == kFilterNone) {
    EncodeHeld(old_bytes, new_bytes, kFilterNone, options, settings, share, !executable,
               &per_filter[0]);
  } else {
    EncodeHeld(Converted(old_bytes, filters[0]), Converted(new_bytes, filters[0]), filters[0],
               options, settings, share, !executable, &per_filter[0]);
  }
  for (std::thread& other : others) other.join();
  std::uint64_t size = 0;
  *delta = SmallestStream(per_filter, threads, dictionary != 0 ? &size : nullptr);
  if (lzma_thread.joinable()) lzma_thread.join();
  if (lzma_size < size) *delta = std::move(lzma_stream);
  return true;
}

}  // namespace patcher::delta
