// How the suffix-array matcher writes one approximate match: its differences
// as kAdd, and only runs of equal bytes of at least copy_run as kCopy, so
// that sparse changes leave one dense run of differences (mostly zeros, which
// the container packs better than many short operations).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "delta/encoder/suffix_matcher.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

struct CopyRunCase {
  std::string name;
  std::size_t copy_run;
  std::size_t changed_every;  // one byte in this many differs
};

// The runs of equal bytes of at least `copy_run` (none for 0).
std::size_t LongRuns(const Bytes& base, const Bytes& result, std::size_t copy_run) {
  std::size_t runs = 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i <= base.size(); ++i) {
    if (i < base.size() && base[i] == result[i]) {
      ++length;
      continue;
    }
    if (copy_run != 0 && length >= copy_run) ++runs;
    length = 0;
  }
  return runs;
}

class CopyRun : public ::testing::TestWithParam<CopyRunCase> {};

TEST_P(CopyRun, CopiesOnlyRunsOfEqualBytesThatLong) {
  const CopyRunCase& c = GetParam();
  constexpr std::size_t kSize = 1u << 16;
  const Bytes base = RandomBytes(kSize, 7);
  Bytes result = base;
  for (std::size_t i = c.changed_every / 2; i < kSize; i += c.changed_every) result[i] ^= 0x55;

  const SuffixIndex index = BuildSuffixIndex(base.data(), base.size(), base.size(), 1, 0);
  SuffixMatchOptions options;
  options.copy_run = c.copy_run;
  options.min_gain = 6;
  const std::vector<PieceList> lists =
      MatchWithSuffixArray(index, result.data(), result.size(), options);
  ASSERT_EQ(lists.size(), 1u);

  std::size_t copies = 0;
  std::size_t adds = 0;
  std::size_t covered = 0;
  for (const Piece& piece : lists[0].pieces) {
    EXPECT_NE(piece.op, Op::kInsert) << "every byte has its match in the base";
    // The one alignment all along: each piece reads where it writes.
    EXPECT_EQ(piece.base, covered);
    covered += piece.length;
    if (piece.op == Op::kCopy) {
      ++copies;
      EXPECT_GE(piece.length, c.copy_run);
    }
    if (piece.op == Op::kAdd) ++adds;
  }
  EXPECT_EQ(covered, kSize);
  if (c.copy_run == 0 || c.copy_run > c.changed_every) EXPECT_EQ(copies, 0u);
  EXPECT_EQ(copies, LongRuns(base, result, c.copy_run));
  // Between two copies one kAdd at most, holding the changed bytes.
  EXPECT_LE(adds, copies + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRun,
                         ::testing::Values(
                             // Runs of 39 equal bytes between changes: shorter than copy_run,
                             // so one dense kAdd of the whole file.
                             CopyRunCase{"SparseChangesOneDenseAdd", 1024, 40},
                             CopyRunCase{"NeverCopied", 0, 40},
                             // Every run of equal bytes copied: one between each two changes.
                             CopyRunCase{"EachRunCopied", 1, 40},
                             // Runs of 4095 equal bytes, longer than copy_run: each one copied.
                             CopyRunCase{"LongRunsCopied", 1024, 4096}),
                         [](const ::testing::TestParamInfo<CopyRunCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace patcher::delta::testing
