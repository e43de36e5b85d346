#pragma once

// Inputs and outputs for the delta tests: a base and a result in memory, an
// input whose reads fail, and an output that collects the result.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/encoder/delta_encoder.h"

namespace patcher::delta::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class MemoryBase : public DeltaBase {
 public:
  explicit MemoryBase(const Bytes& bytes) : bytes_(bytes) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size), data);
    return true;
  }

 private:
  const Bytes& bytes_;
};

class CollectingOutput : public DeltaOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  Bytes bytes;
};

// Reads like MemoryInput until a read reaches `fail_from`, which fails.
class FailingInput : public EncoderInput {
 public:
  FailingInput(const Bytes& bytes, std::uint64_t fail_from)
      : memory_(bytes.data(), bytes.size()), fail_from_(fail_from) {}
  std::uint64_t Size() const override { return memory_.Size(); }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override {
    if (offset + size > fail_from_) {
      *error = "the disk went away";
      return false;
    }
    return memory_.ReadAt(offset, data, size, error);
  }

 private:
  MemoryInput memory_;
  std::uint64_t fail_from_;
};

// The result ApplyDelta makes of `delta` and `base`, or an empty vector
// and false when it does not finish.
inline bool Apply(const Bytes& delta, const Bytes& base, std::uint64_t result_size, Bytes* result) {
  MemoryBase reader(base);
  CollectingOutput output;
  const ApplyResult applied =
      ApplyDelta(delta.data(), delta.size(), reader, base.size(), result_size, output);
  *result = std::move(output.bytes);
  return applied == ApplyResult::kDone;
}

}  // namespace patcher::delta::testing
