#pragma once

// The two sides of a delta as the encoder reads them (by offset), with the
// facts its record states: size, SHA-1, lane digests and CRC-32. A host file is read where
// it lies; an archive entry is inflated once, into memory when it is small,
// else into a temporary file, so that no large file is ever held whole here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "delta/encoder/delta_encoder.h"
#include "tools/patchpack/writer/byte_source.h"
#include "tools/patchpack/writer/sha1_digest.h"

namespace patchpack {

// A host file read by offset; it stays open as long as the input.
class HostFileInput : public patcher::delta::EncoderInput {
 public:
  // Null, with the reason in `error`, when the file cannot be opened.
  static std::unique_ptr<HostFileInput> Open(const std::filesystem::path& path, std::uint64_t size,
                                             std::string* error);
  ~HostFileInput() override;
  HostFileInput(const HostFileInput&) = delete;
  HostFileInput& operator=(const HostFileInput&) = delete;

  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override;

 protected:
  HostFileInput(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  void CloseFile();

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

struct DeltaSide {
  std::uint64_t size = 0;
  Sha1Bytes sha1{};
  std::uint32_t crc = 0;
  // Its lane digests at the default layout (payload/lane_digests.h), lane
  // after lane.
  std::vector<Sha1Bytes> lane_sha1;
  std::unique_ptr<patcher::delta::EncoderInput> input;
};

// Where an entry's bytes go while a delta is made: in memory up to
// `memory_limit` bytes, else into a temporary file in `temporary_folder`
// (removed with the input).
struct SideLimits {
  std::uint64_t memory_limit = 16u << 20;
  std::filesystem::path temporary_folder;
};

// Reads `source` through once for its digests and makes its input. False,
// with the reason in `error` (to follow the source's description), when it
// cannot be read or no longer has its size.
bool PrepareDeltaSide(const ByteSource& source, const SideLimits& limits, DeltaSide* side,
                      std::string* error);

// `bytes` written into a new temporary file in `folder`: a source that reads
// them back and removes the file when it goes. Null, with the reason in
// `error`, when the file cannot be written (nothing is left behind then).
std::shared_ptr<const ByteSource> SpillToTemporaryFile(const std::vector<std::uint8_t>& bytes,
                                                       const std::filesystem::path& folder,
                                                       std::string* error);

}  // namespace patchpack
