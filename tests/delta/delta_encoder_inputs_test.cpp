// The encoder's inputs: MemoryInput's bounds, and a read error surfacing from
// MakeDelta as false with its reason, on both matchers.
#include <gtest/gtest.h>

#include <string>

#include "delta/encoder/delta_encoder.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

// The first read ends exactly at the last byte, and an empty read at offset 5 is still in bounds,
// while 3 + 3 = 6 is past the end.
TEST(MemoryInput, ReadsWithinItsBytesOnly) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  MemoryInput input(bytes.data(), bytes.size());
  EXPECT_EQ(input.Size(), 5u);
  std::uint8_t out[3] = {};
  std::string error;
  ASSERT_TRUE(input.ReadAt(2, out, 3, &error));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 5);
  EXPECT_TRUE(input.ReadAt(5, out, 0, &error));
  EXPECT_FALSE(input.ReadAt(3, out, 3, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // The largest offset plus 1 wraps to 0, so a check that merely added the two would let this read
  // through.
  EXPECT_FALSE(input.ReadAt(~std::uint64_t{0}, out, 1, &error));
  EXPECT_FALSE(error.empty());
}

struct FailureCase {
  const char* name;
  bool base_fails;      // else the result's reads fail
  std::uint64_t limit;  // suffix_sort_limit: 0 takes the block-hash matcher
  // A read fails once its end passes this offset: 0 fails the first read that asks for any bytes,
  // while 900000 lets reads succeed well into the 1048576 bytes.
  std::uint64_t fail_from;
};

class ReadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailure, MakeDeltaReportsIt) {
  const FailureCase& c = GetParam();
  const Bytes base = RandomBytes(1 << 20, 21);
  Bytes result = base;
  // One changed byte keeps the inputs nearly identical.
  result[1000] ^= 1;
  MemoryInput good_base(base.data(), base.size());
  MemoryInput good_result(result.data(), result.size());
  FailingInput bad_base(base, c.fail_from);
  FailingInput bad_result(result, c.fail_from);
  EncoderOptions options;
  options.suffix_sort_limit = c.limit;
  Bytes delta;
  std::string error;
  // The casts give both branches the common type EncoderInput, as MemoryInput and FailingInput do
  // not convert to each other. Exactly one of the two inputs fails in each case.
  EXPECT_FALSE(MakeDelta(c.base_fails ? static_cast<EncoderInput&>(bad_base) : good_base,
                         c.base_fails ? static_cast<EncoderInput&>(good_result) : bad_result,
                         options, &delta, &error));
  // The input's own text must arrive unchanged.
  EXPECT_EQ(error, "the disk went away");
}

// A limit of 2^30 is far above the two inputs' 2 MiB together, so those cases hold them whole. The
// names become parts of test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailure,
    ::testing::Values(FailureCase{"base_held", true, std::uint64_t{1} << 30, 0},
                      FailureCase{"result_held", false, std::uint64_t{1} << 30, 0},
                      FailureCase{"base_hashed_at_start", true, 0, 0},
                      FailureCase{"base_hashed_late", true, 0, 900000},
                      FailureCase{"result_hashed_at_start", false, 0, 0},
                      FailureCase{"result_hashed_late", false, 0, 900000}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace patcher::delta::testing
