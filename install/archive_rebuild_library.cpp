#include "install/archive_rebuild_library.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "install/archive_entry_copy.h"
#include "install/archive_exclusion_list.h"
#include "install/archive_extents.h"
#include "install/archive_old_walk.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/new_entry_writer.h"
#include "install/path_rules.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// The record's new entries, in container order, each named on the exclusion
// list so that the old entry it replaces is not copied.
void WriteNewEntries(ArchivePair& archives, ContainerCursor& cursor, const ArchiveRebuildEnv& env,
                     ExclusionList& exclusions) {
  for (std::string_view name = cursor.ReadStringView(); !name.empty();
       name = cursor.ReadStringView()) {
    PollCancel(archives, env.flags);
    // Whoever extracts the game's archive must not get a file outside it.
    if (!IsSafeEntryName(name)) archives.Raise(UnknownFailure{});
    if (WriteNewEntry(archives.temp_archive(), std::string(name), cursor, env.precompressed) !=
            ZIP_OK ||
        archives.temp_failed()) {
      archives.Raise(MessageFailure{env.messages.Text(MsgWriteError)});
    }
    exclusions.Add(name);
  }
}

}  // namespace

void RebuildArchiveWithLibrary(const std::string& archive_path, ContainerCursor& cursor,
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
  // An end record alone is an archive without entries; minizip cannot open it.
  if (!probe.only_end_record && !archives.OpenOld(archive_path.c_str())) throw UnknownFailure{};
  if (!archives.CreateTemp(temp_path.c_str())) {
    archives.Raise(MessageFailure{env.messages.Text(MsgWriteError)});
  }

  ExclusionList exclusions;
  WriteNewEntries(archives, cursor, env, exclusions);
  for (std::string_view name = cursor.ReadStringView(); !name.empty();
       name = cursor.ReadStringView()) {
    exclusions.Add(name);
  }
  exclusions.Sort();

  EntryExtents copied;
  const char16_t* write_error = env.messages.Text(MsgWriteError);
  WalkOldEntries(archives, OldEntryWalk{env.flags, env.lower_case_name, exclusions, probe},
                 [&](const OldEntry& entry) {
                   CopyRetainedEntry(archives, entry, probe, copied, write_error);
                 });

  // Anything minizip read past a failed call is not the old archive.
  if (archives.old_failed()) archives.Raise(UnknownFailure{});
  // zipClose closes the file whatever it reports, so both are closed here.
  if (!archives.Finish()) throw MessageFailure{write_error};
}

}  // namespace patcher
