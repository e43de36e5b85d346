// MakeDelta then ApplyDelta gives the result back exactly, over a table of
// edits, on both matchers and with each filter choice.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "delta/delta_format.h"
#include "delta/encoder/delta_encoder.h"
#include "delta/encoder/lzma_estimate.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

// How much of the result is in the base; where most is, the compressed
// delta must be far smaller than the result.
enum class Shared {
  kLittle,
  kExactly,        // in long runs as they are: both matchers find them
  kApproximately,  // with a changed byte every few: the suffix-array matcher's
};

struct Case {
  const char* name;
  std::function<void(Bytes* base, Bytes* result)> make;
  Shared shared;
};

Bytes Spliced(const Bytes& bytes, std::size_t at, std::size_t remove, const Bytes& insert) {
  Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + remove), bytes.end());
  return out;
}

// Code-like bytes: an "MZ" header, then runs of filler with a call (E8 and
// a 32-bit displacement) every few bytes to one of a few targets.
Bytes CodeLike(std::size_t size, std::size_t shift_at, std::size_t shift) {
  std::mt19937 random(11);
  Bytes bytes = {'M', 'Z'};
  const std::uint32_t targets[] = {0x400, 0x1800, 0x9000, 0x20000};
  while (bytes.size() < size) {
    const std::size_t filler = 3 + random() % 9;
    for (std::size_t i = 0; i < filler; ++i)
      bytes.push_back(static_cast<std::uint8_t>(0x48 + i % 3));
    const std::uint32_t target = targets[random() % 4];
    // Code after shift_at has moved by `shift`, its targets have not.
    std::uint32_t from = static_cast<std::uint32_t>(bytes.size() + 5);
    if (bytes.size() >= shift_at) from += static_cast<std::uint32_t>(shift);
    const std::uint32_t displacement = target - from;
    bytes.push_back(0xE8);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(displacement >> (8 * k)));
  }
  bytes.resize(size);
  return bytes;
}

const Case kCases[] = {
    {"empty_base", [](Bytes* base, Bytes* result) { *result = RandomBytes(5000, 1); },
     Shared::kLittle},
    {"empty_result", [](Bytes* base, Bytes*) { *base = RandomBytes(5000, 2); }, Shared::kLittle},
    {"both_empty", [](Bytes*, Bytes*) {}, Shared::kLittle},
    {"one_byte_each", [](Bytes* base, Bytes* result) { *base = {7}, *result = {9}; },
     Shared::kLittle},
    {"identical",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300000, 3);
       *result = *base;
     },
     Shared::kExactly},
    {"insertions",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300000, 4);
       *result = *base;
       for (std::size_t at : {250000u, 120000u, 777u, 3u}) {
         *result =
             Spliced(*result, at, 0, RandomBytes(100 + at % 1000, static_cast<std::uint32_t>(at)));
       }
     },
     Shared::kExactly},
    {"deletions",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300000, 5);
       *result = *base;
       for (std::size_t at : {290000u, 150000u, 40000u, 0u})
         *result = Spliced(*result, at, 999, {});
     },
     Shared::kExactly},
    {"moved_blocks",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300000, 6);
       result->clear();
       for (std::size_t block : {4u, 1u, 5u, 0u, 3u, 2u, 1u}) {
         result->insert(result->end(), base->begin() + static_cast<std::ptrdiff_t>(block * 50000),
                        base->begin() + static_cast<std::ptrdiff_t>(block * 50000 + 50000));
       }
     },
     Shared::kExactly},
    {"scattered_rewrites",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300000, 7);
       *result = *base;
       std::mt19937 random(8);
       for (int k = 0; k < 300; ++k) (*result)[random() % result->size()] ^= 0x21;
     },
     Shared::kExactly},
    {"fresh_result",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(100000, 9);
       *result = RandomBytes(120000, 10);
     },
     Shared::kLittle},
    {"long_runs",
     [](Bytes* base, Bytes* result) {
       *base = Bytes(400000, 0);
       *result = Bytes(450000, 0);
       (*result)[200000] = 1;
     },
     Shared::kExactly},
    {"shifted_calls",
     [](Bytes* base, Bytes* result) {
       *base = CodeLike(300000, 300000, 0);
       *result = Spliced(CodeLike(300064, 100000, 64), 100000, 0, RandomBytes(64, 12));
     },
     Shared::kApproximately},
};

// The suffix arrays of the whole base or of small stretches of it, or the
// block hashes.
enum class Path { kSuffixArray, kStretches, kHashes };

using Param = std::tuple<std::size_t, Path, FilterChoice, unsigned>;

class RoundTrip : public ::testing::TestWithParam<Param> {};

TEST_P(RoundTrip, AppliesBackToTheResult) {
  const auto [index, path, filter, threads] = GetParam();
  const Case& c = kCases[index];
  Bytes base;
  Bytes result;
  c.make(&base, &result);
  MemoryInput base_input(base.data(), base.size());
  MemoryInput result_input(result.data(), result.size());
  EncoderOptions options;
  options.filter = filter;
  options.threads = threads;
  if (path == Path::kHashes) options.suffix_sort_limit = 0;
  if (path == Path::kStretches) options.suffix_stretch = 40000;
  // The whole base's searches start from the table of prefixes, as a large
  // base's do; the small stretches' go without.
  if (path == Path::kSuffixArray) options.prefix_table_from = 0;
  Bytes delta;
  std::string error;
  ASSERT_TRUE(MakeDelta(base_input, result_input, options, &delta, &error)) << error;
  ASSERT_FALSE(delta.empty());
  // The filter is for inputs held whole (and kAuto may take it or not).
  const bool held = base.size() + result.size() <= options.suffix_sort_limit;
  if (filter != FilterChoice::kAuto) {
    const std::uint8_t wanted = filter == FilterChoice::kX86   ? kFilterX86
                                : filter == FilterChoice::kX64 ? kFilterX64
                                                               : kFilterNone;
    // Of either kind of stream: LZMA data on the base names its filter next.
    const std::uint8_t named = delta[0] == kLzmaOnBase ? delta.at(1) : delta[0];
    EXPECT_EQ(named, held ? wanted : kFilterNone);
  }

  Bytes applied;
  ASSERT_TRUE(Apply(delta, base, result.size(), &applied));
  EXPECT_TRUE(applied == result) << c.name;
  if (c.shared == Shared::kExactly || (c.shared == Shared::kApproximately && held))
    EXPECT_LT(CompressedSize(delta.data(), delta.size()) * 8, result.size());
}

std::string Name(const ::testing::TestParamInfo<Param>& info) {
  const auto [index, path, filter, threads] = info.param;
  std::string name = kCases[index].name;
  name += path == Path::kSuffixArray ? "_suffixes"
          : path == Path::kStretches ? "_stretches"
                                     : "_hashes";
  name += filter == FilterChoice::kAuto   ? "_auto"
          : filter == FilterChoice::kNone ? "_none"
          : filter == FilterChoice::kX86  ? "_x86"
                                          : "_x64";
  return name + "_threads" + std::to_string(threads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kCases)),
                       ::testing::Values(Path::kSuffixArray, Path::kStretches, Path::kHashes),
                       ::testing::Values(FilterChoice::kAuto, FilterChoice::kNone,
                                         FilterChoice::kX86, FilterChoice::kX64),
                       ::testing::Values(1u, 4u)),
    Name);

// Over a file of executable code the filter is tried, and kept when its
// stream compresses smaller: here the calls' displacements shifted, their
// targets did not, which the filter turns into unchanged bytes.
TEST(FilterChoice, AutoKeepsTheFilterWhereItHelps) {
  const Bytes base = CodeLike(200000, 200000, 0);
  const Bytes result = Spliced(CodeLike(200032, 1000, 32), 1000, 0, RandomBytes(32, 13));
  MemoryInput base_input(base.data(), base.size());
  MemoryInput result_input(result.data(), result.size());
  Bytes automatic;
  Bytes plain;
  std::string error;
  EncoderOptions options;
  ASSERT_TRUE(MakeDelta(base_input, result_input, options, &automatic, &error)) << error;
  options.filter = FilterChoice::kNone;
  ASSERT_TRUE(MakeDelta(base_input, result_input, options, &plain, &error)) << error;
  EXPECT_EQ(automatic[0], kFilterX86);
  EXPECT_LT(CompressedSize(automatic.data(), automatic.size()),
            CompressedSize(plain.data(), plain.size()));
}

// An x86-64 executable's bytes: "MZ", a PE header for machine 0x8664, then
// filler with a RIP-relative LEA (48 8D 05) every few bytes to one of a few
// targets; code after shift_at has moved by `shift`, its targets have not.
Bytes X64CodeLike(std::size_t size, std::size_t shift_at, std::size_t shift) {
  std::mt19937 random(17);
  Bytes bytes(0x40, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  bytes.insert(bytes.end(), {'P', 'E', 0, 0, 0x64, 0x86});
  const std::uint32_t targets[] = {0x400, 0x1800, 0x9000, 0x20000};
  while (bytes.size() < size) {
    const std::size_t filler = 3 + random() % 9;
    for (std::size_t i = 0; i < filler; ++i)
      bytes.push_back(static_cast<std::uint8_t>(0x90 + i % 3));
    const std::uint32_t target = targets[random() % 4];
    std::uint32_t from = static_cast<std::uint32_t>(bytes.size() + 7);
    if (bytes.size() >= shift_at) from += static_cast<std::uint32_t>(shift);
    const std::uint32_t displacement = target - from;
    bytes.insert(bytes.end(), {0x48, 0x8D, 0x05});
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(displacement >> (8 * k)));
  }
  bytes.resize(size);
  return bytes;
}

// On an x86-64 executable kAuto tries the x64 filter too and keeps it where
// it helps: the references' displacements shifted, their targets did not.
// The same bytes without the PE header's machine are not tried with it.
TEST(FilterChoice, AutoKeepsTheX64FilterOnX64Executables) {
  const Bytes base = X64CodeLike(200000, 200000, 0);
  const Bytes result = Spliced(X64CodeLike(200032, 1000, 32), 1000, 0, RandomBytes(32, 13));
  Bytes automatic;
  std::string error;
  {
    MemoryInput base_input(base.data(), base.size());
    MemoryInput result_input(result.data(), result.size());
    ASSERT_TRUE(MakeDelta(base_input, result_input, EncoderOptions{}, &automatic, &error)) << error;
  }
  EXPECT_EQ(automatic[0], kFilterX64);
  Bytes applied;
  ASSERT_TRUE(Apply(automatic, base, result.size(), &applied));
  EXPECT_TRUE(applied == result);

  Bytes other_base = base;
  Bytes other_result = result;
  other_base[0x44] = other_result[0x44] = 0x4C;  // machine 0x014C: i386
  MemoryInput base_input(other_base.data(), other_base.size());
  MemoryInput result_input(other_result.data(), other_result.size());
  Bytes other;
  ASSERT_TRUE(MakeDelta(base_input, result_input, EncoderOptions{}, &other, &error)) << error;
  EXPECT_NE(other[0], kFilterX64);
}

}  // namespace
}  // namespace patcher::delta::testing

namespace patcher::delta::testing {
namespace {

// A base above the size where block hashes go first, with a result that
// they match nearly whole: their stream is kept, unfiltered.
TEST(LargeBase, RoundTripsFromTheBlockHashes) {
  const Bytes base = RandomBytes(static_cast<std::size_t>(kHashesFirstFrom) + 4096, 31);
  Bytes edited = base;
  edited[5] ^= 1;
  edited[kHashesFirstFrom / 2] ^= 2;
  edited.insert(edited.begin() + 1000000, 777, 0x42);
  MemoryInput base_input(base.data(), base.size());
  MemoryInput result_input(edited.data(), edited.size());
  Bytes delta;
  std::string error;
  ASSERT_TRUE(MakeDelta(base_input, result_input, EncoderOptions{}, &delta, &error)) << error;
  EXPECT_EQ(delta[0], kFilterNone);
  EXPECT_LT(delta.size(), 2000u);
  Bytes applied;
  ASSERT_TRUE(Apply(delta, base, edited.size(), &applied));
  EXPECT_TRUE(applied == edited);
}

// A result that the block hashes match next to nothing of, and one they
// match most of, on either side of the size from which they are tried first
// below kHashesFirstFrom: each comes back exactly, and the one they match
// most of is still small.
TEST(NewData, RoundTripsAroundTheProbeSize) {
  constexpr std::uint64_t kProbe = 256u << 10;
  EncoderOptions options;
  options.new_data_probe_from = kProbe;
  for (const std::uint64_t size : {kProbe - 1, kProbe}) {
    const Bytes base = RandomBytes(static_cast<std::size_t>(size), 41);
    const Bytes unrelated = RandomBytes(static_cast<std::size_t>(size), 42);
    Bytes mostly_old = base;
    std::copy(unrelated.begin(), unrelated.begin() + static_cast<std::ptrdiff_t>(size / 8),
              mostly_old.begin() + static_cast<std::ptrdiff_t>(size / 2));
    for (const Bytes* result : {&unrelated, static_cast<const Bytes*>(&mostly_old)}) {
      MemoryInput base_input(base.data(), base.size());
      MemoryInput result_input(result->data(), result->size());
      Bytes delta;
      std::string error;
      ASSERT_TRUE(MakeDelta(base_input, result_input, options, &delta, &error)) << error;
      Bytes applied;
      ASSERT_TRUE(Apply(delta, base, result->size(), &applied)) << size;
      EXPECT_TRUE(applied == *result) << size;
      if (result == &mostly_old) EXPECT_LT(delta.size(), size / 8 + size / 64) << size;
    }
  }
}

}  // namespace
}  // namespace patcher::delta::testing
