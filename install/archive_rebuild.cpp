#include "install/archive_rebuild.h"

#include <cstdint>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "install/archive_entry_copy.h"
#include "install/archive_exclusion_list.h"
#include "install/archive_extents.h"
#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/new_entry_writer.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// A polling point: the user's cancel request ends the rebuild quietly.
void PollCancel(ArchivePair& archives, const DialogFlags& flags) {
  if (flags.cancel_requested.load()) archives.Raise(QuietAbort{});
}

// The record's new entries, in container order, each named on the exclusion
// list so that the old entry it replaces is not copied.
void WriteNewEntries(ArchivePair& archives, ContainerCursor& cursor, const ArchiveRebuildEnv& env,
                     ExclusionList& exclusions) {
  for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
    PollCancel(archives, env.flags);
    if (WriteNewEntry(archives.temp_archive(), name, cursor, env.precompressed) != ZIP_OK ||
        archives.temp_failed()) {
      archives.Raise(MessageFailure{env.messages.Text(MsgWriteError)});
    }
    exclusions.Add(std::move(name));
  }
}

void ReadExcludedNames(ContainerCursor& cursor, ExclusionList& exclusions) {
  for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
    exclusions.Add(std::move(name));
  }
}

// Every old entry in central-directory order: those not excluded are copied
// raw under their lower-cased names. Any directory result but "no more
// entries" means damage, and a damaged archive is never silently cut short.
void CopyOldEntries(ArchivePair& archives, const ExclusionList& exclusions,
                    const ArchiveProbe& probe, const ArchiveRebuildEnv& env) {
  const unzFile old_archive = archives.old_archive();
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(old_archive, &global) != UNZ_OK) archives.Raise(UnknownFailure{});
  if (global.number_entry == 0) {
    // Either a true archive without entries, whose first-entry lookup minizip
    // runs past the end while opening it (harmless), or an end record cut
    // short that minizip read as zeros: that archive is damaged, not empty.
    if (!probe.complete_empty_directory) archives.Raise(UnknownFailure{});
    archives.ClearOldFailure();
    return;
  }

  OldEntry entry;
  EntryExtents copied;
  for (int result = unzGoToFirstFile(old_archive); result != UNZ_END_OF_LIST_OF_FILE;
       result = unzGoToNextFile(old_archive)) {
    if (result != UNZ_OK) archives.Raise(UnknownFailure{});
    PollCancel(archives, env.flags);
    if (!ReadOldEntry(old_archive, entry) || archives.old_failed()) {
      archives.Raise(UnknownFailure{});
    }
    env.lower_case_name(entry.name.data());
    if (exclusions.Contains(entry.name.data(), entry.NameLength())) continue;
    CopyRetainedEntry(archives, entry, probe, copied, env.messages.Text(MsgWriteError));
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

  // The old archive's length bounds every entry's claimed size, so that a
  // damaged directory cannot ask for a huge copy buffer.
  ArchiveProbe probe;
  if (!ProbeArchiveFile(*functions, archive_path.c_str(), &probe)) throw UnknownFailure{};
  ArchivePair archives(*functions);
  if (!archives.OpenOld(archive_path.c_str())) throw UnknownFailure{};
  if (!archives.CreateTemp(temp_path.c_str())) {
    archives.Raise(MessageFailure{env.messages.Text(MsgWriteError)});
  }

  ExclusionList exclusions;
  WriteNewEntries(archives, cursor, env, exclusions);
  ReadExcludedNames(cursor, exclusions);
  exclusions.Sort();
  CopyOldEntries(archives, exclusions, probe, env);

  // Anything minizip read past a failed call is not the old archive.
  if (archives.old_failed()) archives.Raise(UnknownFailure{});
  // zipClose closes the file whatever it reports, so both are closed here.
  if (!archives.Finish()) throw MessageFailure{env.messages.Text(MsgWriteError)};
}

}  // namespace patcher
