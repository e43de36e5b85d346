// The converted base read block by block from checkpoints: every range comes
// out as in a conversion of the whole base, read in any order, for bases of
// less than a block up to above 32 MiB (where the applier once held it).
#include "delta/filtered_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/x64_filter.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

// Random bytes thick with calls and RIP-relative operands, also across each
// block's border, where a conversion reaches from one block into the next.
Bytes Code(std::size_t size, std::uint32_t seed) {
  Bytes bytes = RandomBytes(size, seed);
  std::mt19937 random(seed);
  auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> code) {
    for (std::uint8_t byte : code) {
      if (at < bytes.size()) bytes[at++] = byte;
    }
  };
  for (std::size_t at = 0; at < size; at += 8 + random() % 40) {
    if (random() % 2 == 0) {
      put(at, {0xE8, 0x10, 0x20, 0x00, 0x00});
    } else {
      put(at, {0x48, 0x8D, 0x05, 0x40, 0x30, 0x00, 0x00});
    }
  }
  for (std::size_t border = FilteredBase::kConvertStep; border < size;
       border += FilteredBase::kConvertStep) {
    const std::size_t back = 1 + random() % 7;
    if (random() % 2 == 0) {
      put(border - back, {0x48, 0x8B, 0x05, 0x01, 0x02, 0x00, 0x00});
    } else {
      put(border - back, {0xE9, 0x01, 0x02, 0x00, 0x00});
    }
  }
  return bytes;
}

Bytes ConvertedWhole(Bytes bytes, std::uint8_t filter) {
  if (filter == kFilterX64) ConvertX64(bytes.data(), bytes.size(), 0, true);
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(bytes.data(), bytes.size(), 0, &state);
  return bytes;
}

struct Case {
  std::string name;
  std::size_t size;
  std::uint8_t filter;
};

class ReadsAsConvertedWhole : public ::testing::TestWithParam<Case> {};

TEST_P(ReadsAsConvertedWhole, InAnyOrder) {
  const Case& c = GetParam();
  const Bytes base = Code(c.size, static_cast<std::uint32_t>(c.size));
  const Bytes wanted = ConvertedWhole(base, c.filter);
  MemoryBase reader(base);
  FilteredBase filtered(reader, base.size(), c.filter);
  ASSERT_EQ(filtered.Begin(), FilteredBase::Start::kDone);

  // Every block's first and last bytes, then ranges at random across
  // blocks, with blocks converted again after others took their slot.
  std::vector<std::pair<std::size_t, std::size_t>> reads;
  const std::size_t step = FilteredBase::kConvertStep;
  for (std::size_t at = 0; at < c.size; at += step) {
    reads.emplace_back(at, std::min<std::size_t>(16, c.size - at));
    const std::size_t end = std::min(at + step, c.size);
    reads.emplace_back(end - std::min<std::size_t>(16, end - at),
                       std::min<std::size_t>(16, end - at));
  }
  std::mt19937 random(5);
  for (int k = 0; k < 300; ++k) {
    const std::size_t at = random() % c.size;
    const std::size_t most = std::min<std::size_t>(c.size - at, 3 * step);
    reads.emplace_back(at, 1 + random() % most);
  }
  std::shuffle(reads.begin(), reads.end(), random);
  Bytes got;
  for (const auto& [at, count] : reads) {
    got.assign(count, 0);
    ASSERT_TRUE(filtered.Read(at, got.data(), count));
    ASSERT_TRUE(
        std::equal(got.begin(), got.end(), wanted.begin() + static_cast<std::ptrdiff_t>(at)))
        << c.name << ": " << count << " bytes at " << at;
  }
  // And the whole base in one read.
  got.assign(c.size, 0);
  ASSERT_TRUE(filtered.Read(0, got.data(), c.size));
  EXPECT_TRUE(got == wanted) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsAsConvertedWhole,
    ::testing::Values(Case{"LessThanABlock_x86", 1000, kFilterX86},
                      Case{"LessThanABlock_x64", 1000, kFilterX64},
                      Case{"WholeBlocks_x86", 8 * FilteredBase::kConvertStep, kFilterX86},
                      Case{"WholeBlocks_x64", 8 * FilteredBase::kConvertStep, kFilterX64},
                      Case{"ATailOfThreeBytes_x64", 5 * FilteredBase::kConvertStep + 3, kFilterX64},
                      Case{"MoreBlocksThanKept_x64",
                           (FilteredBase::kKeptBlocks + 9) * FilteredBase::kConvertStep + 777,
                           kFilterX64},
                      Case{"AboveThirtyTwoMiB_x64", (std::size_t{33} << 20) + 12345, kFilterX64},
                      Case{"AboveThirtyTwoMiB_x86", (std::size_t{33} << 20) + 12345, kFilterX86}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

class UnreadableBase : public DeltaBase {
 public:
  bool ReadAt(std::uint64_t, std::uint8_t*, std::size_t) override { return false; }
};

// A base that cannot be read makes the checkpoint pass fail.
TEST(FilteredBase, UnreadableBaseFails) {
  UnreadableBase base;
  FilteredBase filtered(base, 3 * FilteredBase::kConvertStep, kFilterX64);
  EXPECT_EQ(filtered.Begin(), FilteredBase::Start::kBaseFailed);
}

}  // namespace
}  // namespace patcher::delta::testing
