#include "install/temporary_sizes.h"

#include <algorithm>

#include <minizip/unzip.h>

#include "install/archive_exclusion_list.h"
#include "install/archive_old_entry.h"
#include "install/archive_old_walk.h"
#include "install/archive_zip_writer.h"
#include "install/path_rules.h"
#include "install/version_stamp.h"
#include "payload/container_scanner.h"
#include "payload/delta_record.h"

namespace patcher {

namespace {

// An old archive opened for its directory; closed when it goes.
class DirectoryReader {
 public:
  DirectoryReader(const std::string& path, zlib_filefunc_def* functions)
      : archive_(functions == nullptr ? nullptr : unzOpen2(path.c_str(), functions)) {}
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader() {
    if (archive_ != nullptr) unzClose(archive_);
  }
  unzFile get() const { return archive_; }

 private:
  unzFile archive_;
};

// The bytes the rebuild writes at the least for the old entries it keeps of
// the archive at `path`; 0 when it cannot be read. A directory that cannot
// be read to its end counts the entries before the damage.
std::uint64_t KeptEntriesSize(FileSystem& files, const std::string& path,
                              LowerCaseName lower_case_name, const ExclusionList& exclusions) {
  DirectoryReader reader(path, files.ZipFileFunctions());
  const unzFile archive = reader.get();
  if (archive == nullptr || unzGoToFirstFile(archive) != UNZ_OK) return 0;
  // Every entry's data lies before the directory, which the first entry's
  // record starts: however much a damaged directory claims, the copies
  // cannot be sure of more.
  const std::uint64_t before_directory = unzGetOffset64(archive);
  std::uint64_t data = 0;
  std::uint64_t headers = 0;
  OldEntry entry;
  for (int result = UNZ_OK; result == UNZ_OK; result = unzGoToNextFile(archive)) {
    if (!ReadOldEntry(archive, entry)) break;
    if (!KeepsOldEntry(entry, lower_case_name, exclusions)) continue;
    data += std::min<std::uint64_t>(entry.info.compressed_size, before_directory);
    headers += kZipHeadersPerEntry + 2 * std::uint64_t{entry.NameLength()};
  }
  return std::min(data, before_directory) + headers;
}

// The byte count of the record body the scanner is at, or for a delta
// record its result's size; false when it cannot be read.
bool ReadResultSize(ContainerScanner& scanner, std::uint64_t* size) {
  std::uint32_t count = 0;
  if (!scanner.ReadUInt32(&count)) return false;
  if (count == kDeltaRecordMark) {
    DeltaRecord record;
    if (!ScanDeltaRecord(scanner, &record)) return false;
    *size = record.result_size;
    return true;
  }
  const std::uint8_t* bytes = nullptr;
  *size = count;
  return scanner.TakeBytes(count, &bytes);
}

}  // namespace

std::vector<TemporaryNeed> EstimateTemporaries(ByteView contents, FileSystem& files,
                                               LowerCaseName lower_case_name,
                                               std::uint64_t stamp_bytes) {
  std::vector<TemporaryNeed> needs;
  ContainerScanner scanner(contents.data, contents.size);
  std::uint32_t version = 0;
  const char* text = nullptr;
  std::size_t size = 0;
  std::uint64_t count = 0;
  if (!scanner.ReadUInt32(&version)) return needs;
  // A target that is no confined path ends the install at its record; it
  // has no temporary, and its name is not to be touched.
  const auto keep = [&needs](TemporaryNeed need) {
    if (IsConfinedTarget(need.target)) needs.push_back(std::move(need));
  };
  while (scanner.TakeString(&text, &size) && size != 0) {
    TemporaryNeed need{std::string(text, size), 0};
    if (!ReadResultSize(scanner, &count)) return needs;
    need.bytes = count;
    keep(std::move(need));
  }
  while (scanner.TakeString(&text, &size) && size != 0) {
    TemporaryNeed need{std::string(text, size), kZipEndRecordSize};
    ExclusionList exclusions;
    while (scanner.TakeString(&text, &size) && size != 0) {
      if (!ReadResultSize(scanner, &count)) return needs;
      need.bytes += kZipHeadersPerEntry + 2 * std::uint64_t{size} + count / kDeflateGreatestRatio;
      exclusions.Add(std::string_view(text, size));  // the container outlives the list
    }
    while (scanner.TakeString(&text, &size) && size != 0) {
      exclusions.Add(std::string_view(text, size));
    }
    exclusions.Sort();
    if (IsConfinedTarget(need.target)) {
      need.bytes += KeptEntriesSize(files, need.target, lower_case_name, exclusions);
    }
    keep(std::move(need));
  }
  needs.push_back({kVersionStampPath, stamp_bytes});
  return needs;
}

}  // namespace patcher
