#include "delta/encoder/delta_encoder.h"

#include <algorithm>
#include <cstring>

#include "delta/delta_stream_writer.h"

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

}  // namespace

// The common prefix and suffix are copied from the base, the middle is
// inserted.
bool MakeDelta(EncoderInput& base, EncoderInput& result, const EncoderOptions& /*options*/,
               std::vector<std::uint8_t>* delta, std::string* error) {
  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
  if (!ReadWhole(base, &old_bytes, error) || !ReadWhole(result, &new_bytes, error)) return false;
  const std::size_t most = std::min(old_bytes.size(), new_bytes.size());
  std::size_t prefix = 0;
  while (prefix < most && old_bytes[prefix] == new_bytes[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < most - prefix &&
         old_bytes[old_bytes.size() - 1 - suffix] == new_bytes[new_bytes.size() - 1 - suffix]) {
    ++suffix;
  }
  DeltaStreamWriter writer;
  writer.Copy(prefix);
  writer.Insert(new_bytes.data() + prefix, new_bytes.size() - prefix - suffix);
  writer.Seek(static_cast<std::int64_t>(old_bytes.size() - suffix - prefix));
  writer.Copy(suffix);
  *delta = writer.Finish();
  return true;
}

}  // namespace patcher::delta
