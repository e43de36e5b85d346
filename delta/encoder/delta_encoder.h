#pragma once

// Making a delta stream (delta/delta_format.h) from a base and a result:
// the authoring tools' side, never linked into the patcher.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patcher::delta {

// Bytes the encoder reads by offset, so that a file need not be held whole.
class EncoderInput {
 public:
  virtual ~EncoderInput() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes from `offset`; false, with the reason in
  // `error`, when they cannot be read.
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
                      std::string* error) = 0;
};

// Bytes held in memory; they must outlive the input.
class MemoryInput : public EncoderInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class FilterChoice {
  // The x86 filter is tried where it may help (executables), the x64 one on
  // x86-64 executables, and the smallest stream kept.
  kAuto,
  kNone,
  kX86,  // only for inputs held whole (EncoderOptions::suffix_sort_limit); else kNone
  kX64,  // likewise
};

// How the suffix-array matcher weighs matches (see suffix_matcher.h).
struct MatchSettings {
  // How many bytes more than the current alignment explains a new exact
  // match must have to start a new alignment: low values suit close
  // versions, high ones far-apart versions (fewer, longer operations).
  std::size_t min_gain = 8;
  // A run of at least this many equal bytes inside an approximate match is
  // copied rather than added with zero differences; 0: never.
  std::size_t copy_run = 0;
};

// Above this many bytes of base, where sorting takes long, the block hashes
// are tried first.
inline constexpr std::uint64_t kHashesFirstFrom = std::uint64_t{32} << 20;

struct EncoderOptions {
  FilterChoice filter = FilterChoice::kAuto;
  unsigned threads = 0;  // 0: every core
  // Inputs of at most this many bytes together are held whole and matched
  // with the base's suffix array (about 6 bytes of memory a byte of base,
  // plus both inputs); larger ones are matched by block hashes, read by
  // offset. A base above kHashesFirstFrom is matched by block hashes
  // first, and sorted only when they leave more than 1/64 and less than
  // 15/16 unmatched.
  std::uint64_t suffix_sort_limit = std::uint64_t{192} << 20;
  // A result of at least this many bytes is matched by block hashes first
  // whatever the base's size, and sent as they leave it when they match
  // next to nothing of it (new data, which sorting would search in vain).
  std::uint64_t new_data_probe_from = std::uint64_t{4} << 20;
  // The base is sorted in stretches of this many bytes, on several threads
  // at once; matches are searched in each.
  std::size_t suffix_stretch = std::size_t{64} << 20;
  // A stretch of at least this many bytes gets a table of the first rank of
  // each 3-byte prefix, where every search starts. The table is 64 MiB
  // whatever the stretch, so a small stretch goes without it: with it, a
  // base of 400 KB cut into stretches of 80 KB held 640 MiB of tables.
  std::size_t prefix_table_from = std::size_t{4} << 20;
  // Whether a stream of LZMA data on the base (delta/encoder/lzma_on_base.h)
  // is also made, where base and result are small enough, and kept when it
  // compresses smaller than the best operations stream.
  bool lzma_on_base = true;
  // The matcher settings tried; of several streams the one that compresses
  // smallest is kept. Empty: a few that do well on executables and data.
  std::vector<MatchSettings> settings;
};

// The delta stream that makes `result` from `base`. False, with the reason in
// `error`, when an input cannot be read.
bool MakeDelta(EncoderInput& base, EncoderInput& result, const EncoderOptions& options,
               std::vector<std::uint8_t>* delta, std::string* error);

}  // namespace patcher::delta
