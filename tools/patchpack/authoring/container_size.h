#pragma once

// The container's size worked out ahead of building it, so that a patch over
// the format's 32-bit limits is refused before any file is read whole.

#include <cstdint>
#include <string>

#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// The most bytes a file, an entry or the whole container can have: every
// count in the container and the envelope's unpacked size are 32-bit.
inline constexpr std::uint64_t kMaxContainerBytes = 0xFFFFFFFFu;

class ContainerSizer {
 public:
  void AddFile(const std::string& path, std::uint64_t size) {
    total_ += path.size() + 1 + 4 + size;
  }
  // A whole file or new entry by the bytes its record takes after its name
  // (WholeFile::RecordSize, NewEntry::RecordSize): a count and the bytes, or
  // a delta record.
  void AddRecord(const std::string& name, std::uint64_t record_size) {
    total_ += name.size() + 1 + record_size;
  }
  // The archive's path and the ends of its two lists.
  void AddArchive(const std::string& path) { total_ += path.size() + 1 + 2; }
  void AddEntry(const std::string& name, std::uint64_t size) {
    total_ += name.size() + 1 + 4 + size;
  }
  void AddExcluded(const std::string& name) { total_ += name.size() + 1; }
  void AddRemoval(const std::string& path) { total_ += path.size() + 1; }

  // The version and the ends of the three sections included.
  std::uint64_t Total() const { return total_; }

 private:
  std::uint64_t total_ = 4 + 3;
};

std::uint64_t ContainerSize(const PatchContents& contents);

}  // namespace patchpack
