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
  kAuto,  // the x86 filter is tried where it may help (executables) and kept when smaller
  kNone,
  kX86,  // only for a base of at most kFilteredBaseLimit bytes; else kNone
};

struct EncoderOptions {
  FilterChoice filter = FilterChoice::kAuto;
  unsigned threads = 0;  // 0: every core
};

// The delta stream that makes `result` from `base`. False, with the reason in
// `error`, when an input cannot be read.
bool MakeDelta(EncoderInput& base, EncoderInput& result, const EncoderOptions& options,
               std::vector<std::uint8_t>* delta, std::string* error);

}  // namespace patcher::delta
