/*
 * Runs the install worker against a test dialog and file system and collects what it did.
 * InstallPayloadFile reads the payload, enters the game folder, runs one harness there and copies
 * its results out before the harness is destroyed.
 */
#include "tests/support/install_harness.h"

#include <filesystem>

#include "tests/support/zip_fixtures.h"
#include "ui/text_encoding.h"

namespace patcher::testing {

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

std::uint32_t InstallHarness::Run() {
  InstallContext context{dialog,
                         flags,
                         files,
                         TestMessages(),
                         [this] {
                           // Points into the harness's own vector, which has to stay unchanged
                           // while the worker uses it.
                           return PayloadBytes{payload.data(), payload.size()};
                         },
                         LowerCaseCp1251};
  return InstallWorker(context);
}

FolderInstall InstallPayloadFile(const std::string& payload_path, const std::string& game) {
  // Read before the directory changes, so that a relative `payload_path` is resolved from the
  // caller's directory.
  const std::string payload = ReadHostBytes(payload_path);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(game);
  InstallHarness run(std::vector<std::uint8_t>(payload.begin(), payload.end()));
  FolderInstall install;
  install.result = run.Run();
  install.log = run.dialog.log();
  install.finished = run.flags.finished.load();
  std::filesystem::current_path(back);
  return install;
}

}  // namespace patcher::testing
