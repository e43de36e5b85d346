// The memory handed to the LZMA SDK's encoder: blocks of any size are usable
// whole and freed, and on Linux the match finder's large tables start on a
// huge-page boundary and carry the kernel's huge-page advice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/patchpack/writer/encoder_memory.h"

namespace patcher::envelope_test {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Fills a block end to end, so that a block shorter than asked for shows
// under AddressSanitizer.
void Fill(void* block, std::size_t size) { std::memset(block, 0x5A, size); }

TEST(EncoderMemory, BlocksOfEverySizeAreUsableWholeAndFreed) {
  for (const ISzAlloc* memory : {patchpack::EncoderStateMemory(), patchpack::MatchFinderMemory()}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, kHugePage - 1, kHugePage,
                             kHugePage + 1, 3 * kHugePage + 12345}) {
      void* block = memory->Alloc(memory, size);
      ASSERT_NE(block, nullptr) << size;
      Fill(block, size);
      memory->Free(memory, block);
    }
    memory->Free(memory, nullptr);
  }
}

#ifdef __linux__
// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string FlagsOfMappingAt(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= where && where < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(EncoderMemory, MatchFinderTablesAskForHugePages) {
  const ISzAlloc* memory = patchpack::MatchFinderMemory();
  const std::size_t size = 40 * kHugePage + 100;
  void* block = memory->Alloc(memory, size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
  Fill(block, size);
  // "hg": the mapping was advised MADV_HUGEPAGE. A kernel without huge pages
  // refuses the advice and the tables work on ordinary pages.
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    const std::string flags = FlagsOfMappingAt(block);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  }
  memory->Free(memory, block);
}
#endif

}  // namespace
}  // namespace patcher::envelope_test
