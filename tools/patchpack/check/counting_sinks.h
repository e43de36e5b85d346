#pragma once

// Where the dry run's writes go: nowhere, but counted. A file the install
// creates through the file system is a CountingFile; an archive stream that
// minizip opens for writing is a counting stream of the dry run's zip
// functions. Both count into a DryRunFile record.

#include <memory>

#include <minizip/ioapi.h>

#include "install/file_system.h"
#include "tools/patchpack/check/dry_run_file_system.h"

namespace patchpack {

// Takes every write and counts it; overwrites inside what was written, and
// copies from a file (counted, not read, but only within the source's
// length, which the real copy could not pass either).
class CountingFile : public patcher::WritableFile {
 public:
  explicit CountingFile(DryRunFile& record) : record_(record) {}

  bool Write(const std::uint8_t* data, std::size_t size) override;
  bool Close() override { return true; }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
  patcher::CopyResult CopyFrom(patcher::ReadableFile& source, std::uint64_t offset,
                               std::uint64_t size) override;

 private:
  DryRunFile& record_;
};

// minizip's file functions of the dry run: a stream opened for reading is
// the host's; one opened for creating is a counting sink, created as
// DryRunFileSystem::CreateCounted creates one; updating in place is refused
// (the install never does it). `context` must outlive the table's use.
void FillDryRunZipFunctions(zlib_filefunc_def* table, DryRunZipContext* context);

}  // namespace patchpack
