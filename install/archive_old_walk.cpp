#include "install/archive_old_walk.h"

#include "install/entry_name_kind.h"
#include "payload/failure.h"

namespace patcher {

void PollCancel(ArchivePair& archives, const DialogFlags& flags) {
  if (flags.cancel_requested.load()) archives.Raise(QuietAbort{});
}

bool KeepsOldEntry(OldEntry& entry, LowerCaseName lower_case_name,
                   const ExclusionList& exclusions) {
  const EntryNameKind kind =
      ClassifyEntryName({entry.name.data(), entry.NameLength()},
                        static_cast<std::uint16_t>(entry.info.flag), entry.CentralExtra());
  entry.name_kept = KeepsStoredName(kind);
  if (!entry.name_kept) lower_case_name(entry.name.data());
  return !exclusions.Contains(entry.name.data(), entry.NameLength());
}

void WalkOldEntries(ArchivePair& archives, const OldEntryWalk& walk,
                    const std::function<void(const OldEntry&)>& retain) {
  const unzFile old_archive = archives.old_archive();
  if (old_archive == nullptr) return;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(old_archive, &global) != UNZ_OK) archives.Raise(UnknownFailure{});
  if (global.number_entry == 0) {
    // Either a true archive without entries, whose first-entry lookup minizip
    // runs past the end while opening it (harmless), or an end record cut
    // short that minizip read as zeros: that archive is damaged, not empty.
    if (!walk.probe.complete_empty_directory) archives.Raise(UnknownFailure{});
    archives.ClearOldFailure();
    return;
  }

  OldEntry entry;
  for (int result = unzGoToFirstFile(old_archive); result != UNZ_END_OF_LIST_OF_FILE;
       result = unzGoToNextFile(old_archive)) {
    if (result != UNZ_OK) archives.Raise(UnknownFailure{});
    PollCancel(archives, walk.flags);
    if (!ReadOldEntry(old_archive, entry) || archives.old_failed()) {
      archives.Raise(UnknownFailure{});
    }
    if (KeepsOldEntry(entry, walk.lower_case_name, walk.exclusions)) retain(entry);
  }
}

}  // namespace patcher
