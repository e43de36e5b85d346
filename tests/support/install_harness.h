#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/dialog.h"
#include "install/install_worker.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_messages.h"
#include "ui/console/posix_file_system.h"

namespace patcher::testing {

// The dialog's log (FakeDialog) of an install that succeeds, and of one that
// ends in an unknown failure.
inline const std::vector<std::string> kSuccessLog = {"status MsgInstalling", "status MsgDone",
                                                     "button MsgClose"};
inline const std::vector<std::string> kUnknownFailureLog = {"status MsgInstalling",
                                                            "error MsgUnknownError", "end 2"};

// The lines of a log (the dialog's, the file system's) that start with
// `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix);

// Everything one run of the install worker needs, in the current directory:
// the recording dialog, the flags, the POSIX file system behind a
// fault-injecting one, and the payload handed in through load_payload.
struct InstallHarness {
  explicit InstallHarness(std::vector<std::uint8_t> payload_bytes)
      : payload(std::move(payload_bytes)) {}

  // Runs the worker once; returns its result.
  std::uint32_t Run();

  FakeDialog dialog{TestMessages()};
  DialogFlags flags;
  PosixFileSystem posix;
  FaultyFileSystem files{posix};
  std::vector<std::uint8_t> payload;
};

// What one install of a payload file into a game folder left: the worker's
// result, the dialog's log and whether the worker said it finished.
struct FolderInstall {
  std::uint32_t result = 0;
  std::vector<std::string> log;
  bool finished = false;
};

// Runs the install worker once in the folder `game` (InstallHarness), with the
// payload read from the file `payload_path`, then returns to the current
// directory. Throws std::runtime_error when the payload cannot be read.
FolderInstall InstallPayloadFile(const std::string& payload_path, const std::string& game);

}  // namespace patcher::testing
