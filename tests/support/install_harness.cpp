#include "tests/support/install_harness.h"

#include "ui/text_encoding.h"

namespace patcher::testing {

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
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
                           return PayloadBytes{payload.data(), payload.size()};
                         },
                         LowerCaseCp1251};
  return InstallWorker(context);
}

}  // namespace patcher::testing
