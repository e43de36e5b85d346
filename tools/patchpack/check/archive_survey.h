#pragma once

// One archive the patch rebuilds, looked at as the rebuild would look at it
// and with nothing written: whether it opens and every kept entry could be
// copied, which of the patch's dropped entries it lacks, and what becomes of
// its kept entries' names. Every archive of the patch is surveyed, also those
// a dry run that failed earlier never reached, so that the author learns of
// every problem at once. The rebuild's own pieces do the reading (the probe,
// minizip through the guarded pair, the checks of each kept entry before its
// copy, the rule for kept names), so that the survey refuses what the
// rebuild refuses and names entries as it names them.

#include <cstdint>
#include <string>
#include <vector>

#include "install/install_worker.h"
#include "tools/patchpack/check/container_records.h"
#include "tools/patchpack/check/dry_run_file_system.h"
#include "tools/patchpack/check/game_folder_host.h"

namespace patchpack {

struct KeptEntryNote {
  std::string stored;   // the old entry's name
  std::string written;  // the name the rebuild gives it
  std::string why;      // for a name not in Windows-1251: why the game would not find it
};

struct ArchiveSurvey {
  // Why the rebuild would fail, in English; empty when it would not.
  std::string problem;
  // Whether the player's box for that failure is the write-error text
  // rather than the unknown-error one (an entry minizip's writer refuses).
  bool write_error = false;
  std::uint64_t old_entries = 0;  // read before the walk ended
  std::uint64_t kept = 0;
  std::uint64_t replaced = 0;  // old entries a new entry of their name replaces
  std::uint64_t dropped = 0;   // old entries left out by a dropped name
  // Dropped names no old entry has, in container order: the archive is not
  // the one the patch was made from.
  std::vector<std::string> dropped_missing;
  // Why the old entries new entries are made from by deltas are not their
  // bases, one line each: the rebuild fails at the first.
  std::vector<std::string> delta_problems;
  // Kept entries whose names the rebuild lower-cases.
  std::vector<KeptEntryNote> renamed;
  // Kept entries whose names are not Windows-1251 text: the rebuild keeps
  // them as stored, but the game, which reads names as Windows-1251, would
  // not find them by their names.
  std::vector<KeptEntryNote> foreign;
};

// Reads as the dry run `files` reads (an aside the patcher would put back
// stands in for its archive), through `host`, recording nothing.
ArchiveSurvey SurveyArchive(const ArchiveRecord& record, DryRunFileSystem& files,
                            GameFolderHost& host, patcher::LowerCaseName lower);

}  // namespace patchpack
