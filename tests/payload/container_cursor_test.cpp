#include "payload/container_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patcher {
namespace {

// A cursor over a copy of `bytes`; `readable` limits the bytes decoding
// produced (all of them unless given).
ContainerCursor CursorOver(const std::vector<std::uint8_t>& bytes,
                           std::uint32_t readable = 0xFFFFFFFF) {
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  return ContainerCursor(std::move(block), length, readable);
}

// The 46-byte example container, byte for byte as its offset table lists it.
const std::vector<std::uint8_t> kExampleBytes = {
    0x0C, 0x00, 0x00, 0x00,                          // patch version 12
    0x61, 0x2E, 0x74, 0x78, 0x74, 0x00,              // a.txt
    0x03, 0x00, 0x00, 0x00,                          // byte count 3
    0x61, 0x62, 0x63,                                // abc
    0x00,                                            // end of whole files
    0x64, 0x5C, 0x7A, 0x2E, 0x7A, 0x69, 0x70, 0x00,  // d\z.zip
    0x6E, 0x00,                                      // entry n
    0x02, 0x00, 0x00, 0x00,                          // byte count 2
    0x68, 0x69,                                      // hi
    0x00,                                            // end of new entries
    0x6F, 0x00,                                      // excluded o
    0x00,                                            // end of excluded names
    0x00,                                            // end of archives
    0x62, 0x2E, 0x74, 0x78, 0x74, 0x00,              // b.txt
    0x00,                                            // end of removals
};

patchpack::PatchContents ExampleContents() {
  patchpack::PatchContents contents;
  contents.version = 12;
  contents.files = {{"a.txt", "abc"}};
  contents.archives = {{"d\\z.zip", {{"n", "hi"}}, {"o"}}};
  contents.removals = {"b.txt"};
  return contents;
}

TEST(ContainerCursor, WriterProducesTheExampleBytes) {
  EXPECT_EQ(patchpack::BuildContainer(ExampleContents()), kExampleBytes);
}

// One read of the walk through the example: what is read, what it gives and
// where the position stands afterwards (the offset of the next table row).
struct Step {
  enum Kind { kNumber, kString, kBytes } kind;
  std::uint32_t number;  // kNumber: the value; kBytes: the count to take
  std::string text;      // kString: the string; kBytes: the bytes
  std::uint32_t position_after;
};

TEST(ContainerCursor, WalksTheExampleRecordByRecord) {
  const std::vector<Step> steps = {
      {Step::kNumber, 12, "", 4},  {Step::kString, 0, "a.txt", 10},
      {Step::kNumber, 3, "", 14},  {Step::kBytes, 3, "abc", 17},
      {Step::kString, 0, "", 18},  {Step::kString, 0, "d\\z.zip", 26},
      {Step::kString, 0, "n", 28}, {Step::kNumber, 2, "", 32},
      {Step::kBytes, 2, "hi", 34}, {Step::kString, 0, "", 35},
      {Step::kString, 0, "o", 37}, {Step::kString, 0, "", 38},
      {Step::kString, 0, "", 39},  {Step::kString, 0, "b.txt", 45},
      {Step::kString, 0, "", 46},
  };
  ContainerCursor cursor = CursorOver(kExampleBytes);
  ASSERT_EQ(cursor.Length(), 46u);
  ASSERT_EQ(cursor.Position(), 0u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.kind) {
      case Step::kNumber:
        EXPECT_EQ(cursor.ReadUInt32(), step.number);
        break;
      case Step::kString:
        EXPECT_EQ(cursor.ReadString(), step.text);
        break;
      case Step::kBytes: {
        const ByteView view = cursor.TakeBytes(step.number);
        ASSERT_EQ(view.size, step.number);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.size), step.text);
        break;
      }
    }
    EXPECT_EQ(cursor.Position(), step.position_after);
  }
  EXPECT_EQ(cursor.Position(), cursor.Length());
}

// A read that would cross the limit: how far the cursor is moved first, and
// the read that must fail without moving it.
struct CrossingCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t readable;
  std::uint32_t skip;  // bytes taken before the failing read
  enum Read { kNumber, kString, kBytes } read;
  std::uint32_t count;  // for kBytes
};

class CrossingTheLimit : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(CrossingTheLimit, ReadsNothingAndRaisesUnknownFailure) {
  const CrossingCase& c = GetParam();
  ContainerCursor cursor = CursorOver(c.bytes, c.readable);
  cursor.TakeBytes(c.skip);
  const std::uint32_t before = cursor.Position();
  switch (c.read) {
    case CrossingCase::kNumber:
      EXPECT_THROW(cursor.ReadUInt32(), UnknownFailure);
      break;
    case CrossingCase::kString:
      EXPECT_THROW(cursor.ReadString(), UnknownFailure);
      break;
    case CrossingCase::kBytes:
      EXPECT_THROW(cursor.TakeBytes(c.count), UnknownFailure);
      break;
  }
  EXPECT_EQ(cursor.Position(), before);
  EXPECT_EQ(cursor.Length(), c.bytes.size());
}

const std::uint32_t kAll = 0xFFFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Reads, CrossingTheLimit,
    ::testing::Values(
        CrossingCase{"NumberWithNoByteLeft", {1, 2, 3, 4}, kAll, 4, CrossingCase::kNumber, 0},
        CrossingCase{"NumberWithOneByteLeft", {1, 2, 3, 4, 5}, kAll, 4, CrossingCase::kNumber, 0},
        CrossingCase{
            "NumberWithTwoBytesLeft", {1, 2, 3, 4, 5, 6}, kAll, 4, CrossingCase::kNumber, 0},
        CrossingCase{
            "NumberWithThreeBytesLeft", {1, 2, 3, 4, 5, 6, 7}, kAll, 4, CrossingCase::kNumber, 0},
        CrossingCase{"NumberInEmptyContainer", {}, kAll, 0, CrossingCase::kNumber, 0},
        CrossingCase{"StringWithoutZeroByte", {'a', 'b', 'c'}, kAll, 0, CrossingCase::kString, 0},
        CrossingCase{"StringAtTheEnd", {'a', 0}, kAll, 2, CrossingCase::kString, 0},
        CrossingCase{"StringInEmptyContainer", {}, kAll, 0, CrossingCase::kString, 0},
        CrossingCase{"BytesOneTooMany", {1, 2, 3, 4, 5}, kAll, 1, CrossingCase::kBytes, 5},
        CrossingCase{
            "BytesLargestCount", {1, 2, 3, 4, 5}, kAll, 2, CrossingCase::kBytes, 0xFFFFFFFF},
        CrossingCase{"BytesCountWrappingToPosition",
                     {1, 2, 3, 4, 5},
                     kAll,
                     3,
                     CrossingCase::kBytes,
                     0xFFFFFFFE},
        // Decoding produced fewer bytes than the length: those bytes are the
        // limit, whatever the block holds behind them.
        CrossingCase{
            "NumberBeyondProducedBytes", {1, 2, 3, 4, 5, 6, 7, 8}, 6, 4, CrossingCase::kNumber, 0},
        CrossingCase{"StringWhoseZeroLiesBeyondProducedBytes",
                     {'a', 'b', 'c', 0},
                     3,
                     0,
                     CrossingCase::kString,
                     0},
        CrossingCase{
            "BytesBeyondProducedBytes", {1, 2, 3, 4, 5, 6, 7, 8}, 5, 0, CrossingCase::kBytes, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerCursor, ReadsEndingExactlyAtTheLimitSucceed) {
  ContainerCursor cursor = CursorOver({'x', 0, 7, 0, 0, 0, 1, 2});
  EXPECT_EQ(cursor.ReadString(), "x");
  EXPECT_EQ(cursor.ReadUInt32(), 7u);
  EXPECT_EQ(cursor.TakeBytes(2).size, 2u);
  EXPECT_EQ(cursor.Position(), cursor.Length());
  // Taking nothing at the end is allowed and leaves the position.
  EXPECT_EQ(cursor.TakeBytes(0).size, 0u);
  EXPECT_EQ(cursor.Position(), 8u);
}

TEST(ContainerCursor, EmptyBlockWithoutStorageRaisesOnEveryRead) {
  ContainerCursor cursor(nullptr, 0, 0);
  EXPECT_THROW(cursor.ReadString(), UnknownFailure);
  EXPECT_THROW(cursor.ReadUInt32(), UnknownFailure);
  EXPECT_THROW(cursor.TakeBytes(1), UnknownFailure);
  EXPECT_EQ(cursor.TakeBytes(0).size, 0u);
  EXPECT_EQ(cursor.Position(), 0u);
}

TEST(ContainerCursor, StringBytes128To255ComeBackUnchanged) {
  std::vector<std::uint8_t> bytes;
  for (int b = 128; b <= 255; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  bytes.push_back(0);
  ContainerCursor cursor = CursorOver(bytes);
  const std::string text = cursor.ReadString();
  ASSERT_EQ(text.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(text[i]), 128 + i) << i;
  }
  EXPECT_EQ(cursor.Position(), 129u);
}

TEST(ContainerCursor, NumbersAreLittleEndianAtAnyOffset) {
  // One byte in front, so the number sits at an odd offset.
  ContainerCursor cursor = CursorOver({0xAA, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF});
  cursor.TakeBytes(1);
  EXPECT_EQ(cursor.ReadUInt32(), 0x12345678u);
  const std::uint32_t all_ones = cursor.ReadUInt32();
  EXPECT_EQ(all_ones, 4294967295u);
  EXPECT_EQ(static_cast<std::int32_t>(all_ones), -1);
}

TEST(ContainerCursor, ByteViewsPointIntoTheBlockWithoutCopying) {
  ContainerCursor cursor = CursorOver({10, 11, 12, 13, 14, 15, 16});
  const ByteView first = cursor.TakeBytes(3);
  const ByteView empty = cursor.TakeBytes(0);
  const ByteView second = cursor.TakeBytes(4);
  EXPECT_EQ(empty.data, first.data + 3);
  EXPECT_EQ(second.data, first.data + 3);
  EXPECT_EQ(first.data[0], 10);
  EXPECT_EQ(second.data[3], 16);
  // A string read between two views copies only the string; the views around
  // it stay adjacent to it in the block.
  ContainerCursor mixed = CursorOver({1, 2, 'a', 'b', 0, 3});
  const ByteView before = mixed.TakeBytes(2);
  EXPECT_EQ(mixed.ReadString(), "ab");
  const ByteView after = mixed.TakeBytes(1);
  EXPECT_EQ(after.data, before.data + 5);
  EXPECT_EQ(after.data[0], 3);
}

TEST(ContainerCursor, ZeroByteWhereANameIsExpectedEndsTheList) {
  // The smallest well-formed container: version and three empty strings.
  ContainerCursor cursor = CursorOver({7, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(cursor.ReadUInt32(), 7u);
  for (int list = 0; list < 3; ++list) EXPECT_EQ(cursor.ReadString(), "") << list;
  EXPECT_EQ(cursor.Position(), 7u);
  EXPECT_EQ(cursor.Position(), cursor.Length());
}

}  // namespace
}  // namespace patcher
