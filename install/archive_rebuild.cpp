#include "install/archive_rebuild.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <minizip/unzip.h>

#include "install/archive_delta_entry.h"
#include "install/archive_entry_copy.h"
#include "install/archive_exclusion_list.h"
#include "install/archive_extents.h"
#include "install/archive_old_walk.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/archive_table_files.h"
#include "install/archive_zip_writer.h"
#include "install/path_rules.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// The date minizip writes for a zero date: its rendering of the all-zero
// calendar date (day 0 of January 1980).
constexpr std::uint32_t kZeroDate = 0x00200000;

// An uncompressed size minizip's 32-bit writer cannot record.
constexpr std::uint64_t kUnrecordableSize = 0xFFFFFFFFu;

// The record's new entries, in container order, each named on the exclusion
// list so that the old entry it replaces is not copied. A delta entry is made
// from that old entry, read from `old_file`.
void WriteNewEntries(ArchivePair& archives, ZipWriter& writer, ReadableFile& old_file,
                     const ArchiveProbe& probe, ContainerCursor& cursor,
                     const ArchiveRebuildEnv& env, ExclusionList& exclusions) {
  const DeltaBases bases = FindDeltaBases(archives, cursor, probe, env.lower_case_name);
  for (std::string_view name = cursor.ReadStringView(); !name.empty();
       name = cursor.ReadStringView()) {
    PollCancel(archives, env.flags);
    // Whoever extracts the game's archive must not get a file outside it.
    if (!IsSafeEntryName(name)) archives.Raise(UnknownFailure{});
    const std::uint32_t size = cursor.ReadUInt32();
    if (size == kDeltaRecordMark) {
      WriteDeltaEntry(archives, writer, old_file, name, ReadDeltaRecord(cursor), bases, env);
      exclusions.Add(name);
      continue;
    }
    const ByteView bytes = cursor.TakeBytes(size);
    CompressedEntry entry;
    const bool written =
        env.precompressed != nullptr && env.precompressed->Take(bytes.data, bytes.size, &entry)
            ? writer.AddCompressed(name.data(), name.size(), entry)
            : writer.AddDeflated(name.data(), name.size(), bytes.data, bytes.size);
    if (!written) archives.Raise(MessageFailure{env.messages.Text(MsgWriteError)});
    exclusions.Add(name);
  }
}

// Copies the old archive's current entry: minizip checks it and its local
// header, then its compressed bytes go straight from `old_file` into the
// temporary archive.
void CopyRetained(ArchivePair& archives, ZipWriter& writer, ReadableFile& old_file,
                  const OldEntry& entry, const ArchiveProbe& probe, EntryExtents& extents,
                  const char16_t* write_error) {
  const unz_file_info64& info = entry.info;
  const RetainedEntryPlace place = OpenRetainedEntry(archives, entry, probe, extents, write_error);
  if (unzCloseCurrentFile(archives.old_archive()) != UNZ_OK || archives.old_failed()) {
    archives.Raise(UnknownFailure{});
  }
  if (info.uncompressed_size >= kUnrecordableSize) archives.Raise(MessageFailure{write_error});

  ZipEntryFields fields;
  fields.flag = static_cast<std::uint16_t>(FlagForLevel(place.level) | entry.KeptNameFlag());
  fields.method = static_cast<std::uint16_t>(info.compression_method);
  fields.dos_date = info.dosDate != 0 ? static_cast<std::uint32_t>(info.dosDate) : kZeroDate;
  fields.crc = static_cast<std::uint32_t>(info.crc);
  fields.compressed_size = static_cast<std::uint32_t>(info.compressed_size);
  fields.uncompressed_size = static_cast<std::uint32_t>(info.uncompressed_size);
  fields.extra = entry.KeptNameExtra();
  switch (
      writer.AddCopied(entry.name.data(), entry.NameLength(), fields, old_file, place.data_start)) {
    case CopyResult::kDone:
      return;
    case CopyResult::kReadFailed:
      archives.Raise(UnknownFailure{});
    case CopyResult::kWriteFailed:
      archives.Raise(MessageFailure{write_error});
  }
}

}  // namespace

void RebuildArchive(const std::string& archive_path, ContainerCursor& cursor,
                    const ArchiveRebuildEnv& env) {
  const std::string temp_path = archive_path + ".updtmp";
  zlib_filefunc_def default_functions;
  zlib_filefunc_def* functions = env.file_functions;
  if (functions == nullptr) {
    fill_fopen_filefunc(&default_functions);
    functions = &default_functions;
  }
  const char16_t* write_error = env.messages.Text(MsgWriteError);

  // The old archive's length bounds every entry's claimed size, so that a
  // damaged directory cannot ask for a huge copy; the same file then serves
  // the retained entries' bytes.
  std::unique_ptr<ReadableFile> old_file =
      env.files != nullptr ? env.files->OpenForReading(archive_path)
                           : OpenTableReadable(*functions, archive_path.c_str());
  ArchiveProbe probe;
  if (old_file == nullptr || !ProbeArchive(*old_file, &probe)) throw UnknownFailure{};
  // The temporary archive outlives the pair, which closes (abandons) it.
  std::unique_ptr<WritableFile> temp_file;
  std::optional<ZipWriter> writer;
  ArchivePair archives(*functions);
  // An end record alone is an archive without entries; minizip cannot open it.
  if (!probe.only_end_record && !archives.OpenOld(archive_path.c_str())) throw UnknownFailure{};
  temp_file = env.files != nullptr ? env.files->CreateFile(temp_path)
                                   : CreateTableWritable(*functions, temp_path.c_str());
  if (temp_file == nullptr) archives.Raise(MessageFailure{write_error});
  writer.emplace(*temp_file);
  archives.AdoptTempWriter(&*writer);

  ExclusionList exclusions;
  WriteNewEntries(archives, *writer, *old_file, probe, cursor, env, exclusions);
  for (std::string_view name = cursor.ReadStringView(); !name.empty();
       name = cursor.ReadStringView()) {
    exclusions.Add(name);
  }
  exclusions.Sort();

  EntryExtents copied;
  WalkOldEntries(archives, OldEntryWalk{env.flags, env.lower_case_name, exclusions, probe},
                 [&](const OldEntry& entry) {
                   CopyRetained(archives, *writer, *old_file, entry, probe, copied, write_error);
                 });

  // Anything minizip read past a failed call is not the old archive.
  if (archives.old_failed()) archives.Raise(UnknownFailure{});
  old_file.reset();
  if (!archives.Finish()) throw MessageFailure{write_error};
}

}  // namespace patcher
