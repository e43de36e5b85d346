#pragma once

// The lines for what the install reads and changes in the game folder, in
// the install's order: the markers and the stamp, the player's question or
// refusal, every whole file, every archive, every removal, the new stamp.
// They come from what the dry run did and from the host's answers about
// each file, so that records the dry run never reached (it stopped at a
// failure) are still looked at.

#include "install/install_worker.h"
#include "tools/patchpack/check/check_report.h"
#include "tools/patchpack/check/check_run.h"
#include "tools/patchpack/check/container_records.h"
#include "tools/patchpack/check/dry_run_file_system.h"
#include "tools/patchpack/check/game_folder_host.h"
#include "tools/patchpack/check/recording_dialog.h"

namespace patchpack {

struct DryRunFacts {
  const ContainerRecords& records;
  GameFolderHost& host;
  DryRunFileSystem& files;
  const RecordingDialog& dialog;
  patcher::LowerCaseName lower_case_name;
  CheckOptions options;
};

void ReportRecords(const DryRunFacts& facts, CheckReport& report);

}  // namespace patchpack
