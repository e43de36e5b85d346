#include "install/archive_extents.h"

#include <gtest/gtest.h>

namespace patcher {
namespace {

struct ClaimCase {
  std::uint64_t start;
  std::uint64_t end;
  bool granted;
};

// After [100, 200) and [300, 400): ranges that touch are granted, ranges that
// share a byte are not, in every position relative to the two.
TEST(EntryExtentsTest, GrantsOnlyRangesSharingNoByte) {
  const ClaimCase cases[] = {
      {0, 100, true},    {200, 300, true},  {400, 500, true},  {0, 1, true},
      {99, 101, false},  {199, 201, false}, {299, 301, false}, {399, 400, false},
      {150, 160, false}, {100, 200, false}, {50, 450, false},  {0, 1000, false},
  };
  for (const ClaimCase& c : cases) {
    EntryExtents extents;
    ASSERT_TRUE(extents.Claim(100, 200));
    ASSERT_TRUE(extents.Claim(300, 400));
    EXPECT_EQ(extents.Claim(c.start, c.end), c.granted) << c.start << ".." << c.end;
  }
}

TEST(EntryExtentsTest, OneRangeClaimedTwiceIsRefused) {
  EntryExtents extents;
  EXPECT_TRUE(extents.Claim(0, 1000));
  EXPECT_FALSE(extents.Claim(0, 1000));
}

}  // namespace
}  // namespace patcher
