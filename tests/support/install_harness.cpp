#include "tests/support/install_harness.h"

#include "ui/text_encoding.h"

namespace patcher::testing {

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
