/*
 * Finds where the old entries behind an archive's delta records lie, then rebuilds new entries
 * from those bytes. FindDeltaBases scans the container ahead of the cursor for names with delta
 * records and walks the old directory for them, asking LocateOldEntryData for the place of a
 * match. WriteDeltaEntry looks its name up in the resulting map, wraps the place in a base that
 * reads the range as it lies or inflates it, and streams the result into the zip writer.
 */
#include "install/archive_delta_entry.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <memory>

#include "install/archive_exclusion_list.h"
#include "install/archive_old_entry.h"
#include "install/archive_old_walk.h"
#include "install/delta_application.h"
#include "install/delta_bases.h"
#include "payload/container_scanner.h"
#include "payload/failure.h"

namespace patcher {

namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
// Sizes the 32-bit zip format can record.
constexpr std::uint64_t kUnrecordableSize = 0xFFFFFFFFu;

}  // namespace

// minizip must be positioned on `entry`, since the calls below act on its current entry. On false,
// `data` may already be filled and must not be used.
bool LocateOldEntryData(ArchivePair& archives, const OldEntry& entry, const ArchiveProbe& probe,
                        OldEntryData* data) {
  const unz_file_info64& info = entry.info;
  if ((info.flag & 1) != 0) return false;
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return false;
  if (info.compressed_size > probe.size || info.uncompressed_size >= kUnrecordableSize) {
    return false;
  }
  const unzFile old_archive = archives.old_archive();
  int level = 0;
  // The last argument opens the entry raw, so nothing is inflated and the stream position is that
  // of the first compressed byte.
  if (unzOpenCurrentFile2(old_archive, nullptr, &level, 1) != UNZ_OK) return false;
  const std::uint64_t start = unzGetCurrentFileZStreamPos64(old_archive);
  const int local_extra = unzGetLocalExtrafield(old_archive, nullptr, 0);
  if (unzCloseCurrentFile(old_archive) != UNZ_OK) return false;
  const std::uint64_t header_size =
      kLocalHeaderSize + info.size_filename + static_cast<std::uint64_t>(local_extra);
  // A negative `local_extra` has wrapped `header_size`, so it is tested first. Testing `start`
  // before subtracting keeps the difference from wrapping: with the directory at 1000 and data at
  // 900, at most 100 compressed bytes pass.
  if (local_extra < 0 || start < header_size || start > probe.directory_start ||
      info.compressed_size > probe.directory_start - start) {
    return false;
  }
  data->stored = info.compression_method == 0;
  data->start = start;
  data->compressed_size = info.compressed_size;
  data->size = info.uncompressed_size;
  data->crc = static_cast<std::uint32_t>(info.crc);
  // A stored entry's bytes are its data as they lie.
  return !data->stored || data->compressed_size == data->size;
}

DeltaBases FindDeltaBases(ArchivePair& archives, const ContainerCursor& cursor,
                          const ArchiveProbe& probe, LowerCaseName lower_case_name) {
  DeltaBases bases;
  const ByteView contents = cursor.Contents();
  ContainerScanner scanner(contents.data + cursor.Position(), contents.size - cursor.Position());
  ExclusionList names;
  bool any = false;
  const char* text = nullptr;
  std::size_t size = 0;
  // The container was walked before the install began: it is well formed.
  while (scanner.TakeString(&text, &size) && size != 0) {
    std::uint32_t count = 0;
    if (!scanner.ReadUInt32(&count)) break;
    // This field is either the mark of a delta record or the length of the plain content, which is
    // skipped to reach the next name.
    if (count == kDeltaRecordMark) {
      DeltaRecord record;
      if (!ScanDeltaRecord(scanner, &record)) break;
      names.Add(std::string_view(text, size));
      any = true;
    } else {
      const std::uint8_t* bytes = nullptr;
      if (!scanner.TakeBytes(count, &bytes)) break;
    }
  }
  const unzFile old_archive = archives.old_archive();
  if (!any || old_archive == nullptr) return bases;
  // KeepsOldEntry searches the list by bisection, which needs it sorted.
  names.Sort();

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(old_archive, &global) != UNZ_OK) archives.Raise(UnknownFailure{});
  if (global.number_entry == 0) return bases;
  OldEntry entry;
  for (int result = unzGoToFirstFile(old_archive); result != UNZ_END_OF_LIST_OF_FILE;
       result = unzGoToNextFile(old_archive)) {
    if (result != UNZ_OK || !ReadOldEntry(old_archive, entry) || archives.old_failed()) {
      archives.Raise(UnknownFailure{});
    }
    // The list holds wanted names here, so an entry that would be "kept" is one no delta asks for.
    // The call also lower-cases the name in place where that applies, so it must precede the
    // making of the map key.
    if (KeepsOldEntry(entry, lower_case_name, names)) continue;
    std::string name(entry.name.data(), entry.NameLength());
    if (bases.count(name) != 0) continue;
    OldEntryData data;
    if (LocateOldEntryData(archives, entry, probe, &data)) bases.emplace(std::move(name), data);
    // A failed read inside LocateOldEntryData also gives false; without this check it would pass
    // for an unsuitable entry.
    if (archives.old_failed()) archives.Raise(UnknownFailure{});
  }
  return bases;
}

void WriteDeltaEntry(ArchivePair& archives, ZipWriter& writer, ReadableFile& old_file,
                     std::string_view name, const DeltaRecord& record, const DeltaBases& bases,
                     const ArchiveRebuildEnv& env) {
  const char16_t* write_error = env.messages.Text(MsgWriteError);
  const auto found = bases.find(name);
  if (found == bases.end()) archives.Raise(UnknownFailure{});
  const OldEntryData& data = found->second;
  const bool already_result = data.size == record.result_size && data.crc == record.result_crc;
  // One of another size: not the archive the delta was made from.
  if (!already_result && data.size != record.base_size) archives.Raise(UnknownFailure{});
  // minizip's 32-bit writer cannot record a larger entry.
  if (record.result_size >= kUnrecordableSize) archives.Raise(MessageFailure{write_error});
  std::unique_ptr<delta::DeltaBase> base;
  if (data.stored) {
    base = std::make_unique<FileRangeBase>(old_file, data.start, data.size);
  } else {
    base = std::make_unique<InflatingBase>(old_file, data.start, data.compressed_size, data.size);
  }
  DeltaOutcome outcome = DeltaOutcome::kDone;
  // The callback's bool cannot say why it stopped, so `outcome` carries the reason out. Narrowing
  // the size loses nothing after the limit check above.
  const bool written = writer.AddProduced(
      name.data(), name.size(), record.result_crc, static_cast<std::uint32_t>(record.result_size),
      [&](const ZipWriter::EntrySink& sink) {
        const std::atomic<bool>* cancel = &env.flags.cancel_requested;
        outcome = already_result ? CopyIfResult(record, *base, data.size, sink, true, cancel)
                                 : ApplyDeltaRecord(record, *base, sink, true, cancel);
        return outcome == DeltaOutcome::kDone;
      });
  // Tested before `written`, so that a cancel or a wrong result is not reported as a write error.
  if (outcome != DeltaOutcome::kDone) {
    archives.CloseBoth();
    RaiseDeltaOutcome(outcome, write_error);
  }
  if (!written) archives.Raise(MessageFailure{write_error});
}

}  // namespace patcher
