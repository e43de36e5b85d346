/*
 * Runs delta streams through ApplyDelta and DeltaIsWellFormed with the base and the output held in
 * memory, then checks the result code, the bytes written and, in places, how often the base was
 * read. Streams come from DeltaStreamWriter, whose Finish gives the bytes, or are spelled out by
 * hand where they must be malformed. Each application of a stream gets a fresh MemoryBase and
 * CollectingOutput, because both carry state: the count of reads and the bytes collected so far.
 * Switches on the two make a read or a write fail on demand.
 */
#include "delta/delta_apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "delta/delta_stream_writer.h"
#include "delta/filtered_base.h"

namespace patcher::delta {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

class MemoryBase : public DeltaBase {
 public:
  explicit MemoryBase(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    // Counted before the checks, so a refused read shows up too and a count of zero proves that
    // the base was not touched.
    ++reads;
    // The offset is checked first so that the subtraction cannot wrap; adding offset and size
    // instead could overflow for a huge offset.
    if (fail || offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size), data);
    return true;
  }
  std::uint64_t Size() const { return bytes_.size(); }
  bool fail = false;
  int reads = 0;

 private:
  Bytes bytes_;
};

class CollectingOutput : public DeltaOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    // The limit is on the total after this write, and a refused write leaves nothing behind: with
    // a limit of 2, a first write of 5 bytes is refused whole. A negative limit means none.
    if (refuse_after >= 0 && static_cast<long>(bytes.size() + size) > refuse_after) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  Bytes bytes;
  long refuse_after = -1;
};

ApplyResult Apply(const Bytes& stream, MemoryBase& base, std::uint64_t result_size,
                  CollectingOutput& output) {
  return ApplyDelta(stream.data(), stream.size(), base, base.Size(), result_size, output);
}

// One row of the table: `ops` records the operations on a writer, and applying them to `base` must
// give `result`.
struct RoundTrip {
  const char* name;
  std::string base;
  std::function<void(DeltaStreamWriter&)> ops;
  std::string result;
};

TEST(DeltaApply, OperationsMakeTheirResult) {
  const std::uint8_t ones[] = {1, 1, 1};
  const std::uint8_t zeros[] = {0, 0, 0, 0, 0};
  const std::vector<RoundTrip> cases = {
      {"empty", "", [](DeltaStreamWriter&) {}, ""},
      {"copy all", "hello", [](DeltaStreamWriter& w) { w.Copy(5); }, "hello"},
      {"insert into empty base", "", [](DeltaStreamWriter& w) { w.Insert(B("new").data(), 3); },
       "new"},
      {"add shifts bytes", "abc", [&](DeltaStreamWriter& w) { w.Add(ones, 3); }, "bcd"},
      {"add of zeros copies", "hello", [&](DeltaStreamWriter& w) { w.Add(zeros, 5); }, "hello"},
      {"seek back repeats", "ab",
       [](DeltaStreamWriter& w) {
         w.Copy(2);
         // The copy left the base position at 2, so this returns it to 0 and the next copy reads
         // "ab" again.
         w.Seek(-2);
         w.Copy(2);
       },
       "abab"},
      {"seek forward skips", "0123456789",
       [](DeltaStreamWriter& w) {
         // Seeks are relative: 7 leads to "789", which ends at position 10, and -10 then goes back
         // to 0 for "01".
         w.Seek(7);
         w.Copy(3);
         w.Seek(-10);
         w.Copy(2);
       },
       "78901"},
      {"mixed", "the old text",
       [](DeltaStreamWriter& w) {
         w.Copy(4);
         const Bytes n = B("new");
         // An insert leaves the base position at 4, so the seek of 3 that follows is what skips
         // "old".
         w.Insert(n.data(), n.size());
         w.Seek(3);
         w.Copy(5);
       },
       "the new text"},
  };
  for (const RoundTrip& c : cases) {
    DeltaStreamWriter writer;
    c.ops(writer);
    const Bytes stream = writer.Finish();
    MemoryBase base(B(c.base));
    CollectingOutput output;
    EXPECT_TRUE(DeltaIsWellFormed(stream.data(), stream.size(), c.base.size(), c.result.size()))
        << c.name;
    // Stops at the first failure, since the output of an unfinished application says nothing about
    // the bytes.
    ASSERT_EQ(Apply(stream, base, c.result.size(), output), ApplyResult::kDone) << c.name;
    EXPECT_EQ(output.bytes, B(c.result)) << c.name;
  }
}

TEST(DeltaApply, WriterMergesAdjacentOperations) {
  DeltaStreamWriter writer;
  writer.Copy(3);
  writer.Copy(0);
  writer.Copy(4);
  writer.Seek(2);
  writer.Seek(-2);
  const Bytes stream = writer.Finish();
  DeltaParts parts;
  ASSERT_TRUE(SplitDelta(stream.data(), stream.size(), &parts));
  // One copy of 7: the empty copy and the seeks that cancel out leave nothing.
  ASSERT_EQ(parts.control_size, 1u);
  // The count sits above the two bits of the operation, so a copy of 7 is 28 plus the operation's
  // code, still small enough for a single byte.
  EXPECT_EQ(parts.control[0], (7u << 2) | static_cast<unsigned>(Op::kCopy));
}

// Streams that must be refused, each by the walk and by the applier, which
// then writes nothing.
TEST(DeltaApply, MalformedStreamsAreRefused) {
  // Control bytes made by hand, count above and operation in the low two bits: a copy of 5 is 5 *
  // 4 + 1 = 21.
  const std::uint8_t copy5 = (5 << 2) | 1;
  const std::uint8_t add2 = (2 << 2) | 0;
  const std::uint8_t insert2 = (2 << 2) | 2;
  const std::uint8_t back1 = (1 << 2) | 3;  // zigzag 1: one byte back
  struct Case {
    const char* name;
    Bytes stream;
    std::uint64_t result_size;
  };
  // The first four bytes are the filter and the sizes of the control, diff and extra parts, which
  // follow in that order. In the last rows, 0x85 promises another byte that never comes, the
  // eleven bytes encode only a small value and so fail by length alone, and the tenth byte 0x02
  // stands for 2 * 2^63, one bit too many.
  const std::vector<Case> cases = {
      {"empty stream", {}, 0},
      {"unknown filter", {3, 0, 0, 0}, 0},
      {"cut header", {0, 1}, 0},
      {"parts longer than the stream", {0, 1, 0, 0}, 5},
      {"bytes after the parts", {0, 1, 0, 0, copy5, 9}, 5},
      {"copy past the base's end", {0, 2, 0, 0, (7 << 2) | 1, 0}, 7},
      {"add without its diff bytes", {0, 1, 1, 0, add2, 1}, 2},
      {"diff bytes left over", {0, 1, 2, 0, copy5, 1, 1}, 5},
      {"insert past the extra part", {0, 1, 0, 1, insert2, 'x'}, 2},
      {"extra bytes left over", {0, 1, 0, 2, copy5, 'x', 'y'}, 5},
      {"seek before the start", {0, 1, 0, 0, back1}, 0},
      {"result shorter than promised", {0, 1, 0, 0, copy5}, 6},
      {"result longer than promised", {0, 1, 0, 0, copy5}, 4},
      {"cut varint", {0, 1, 0, 0, 0x85}, 5},
      {"varint of eleven bytes",
       {0, 11, 0, 0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       0},
      {"varint past 2^64",
       {0, 10, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       0},
  };
  for (const Case& c : cases) {
    MemoryBase base(B("01234"));
    CollectingOutput output;
    EXPECT_FALSE(DeltaIsWellFormed(c.stream.data(), c.stream.size(), 5, c.result_size)) << c.name;
    EXPECT_EQ(Apply(c.stream, base, c.result_size, output), ApplyResult::kMalformed) << c.name;
    EXPECT_TRUE(output.bytes.empty()) << c.name;
    // Refusal has to come from the stream alone, before the first read of the base.
    EXPECT_EQ(base.reads, 0) << c.name;
  }
  // The same copy of five is sound where it fits.
  const Bytes sound = {0, 1, 0, 0, copy5};
  EXPECT_TRUE(DeltaIsWellFormed(sound.data(), sound.size(), 5, 5));
}

// Larger than the applier's block, with reads and writes crossing blocks.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: its lowest
    // byte has a period of at most 256.
    bytes[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(DeltaApply, LargeResultsCrossBlocks) {
  const Bytes old_bytes = Pattern(3 * kApplyBlockSize + 17, 1);
  Bytes expected(old_bytes.begin() + 5, old_bytes.end());
  Bytes diff(old_bytes.size() - 5, 0);
  // This index is the first one past a whole block, so a slip in the diff position at the border
  // would move the changed byte.
  diff[kApplyBlockSize] = 1;
  expected[kApplyBlockSize] = static_cast<std::uint8_t>(expected[kApplyBlockSize] + 1);
  DeltaStreamWriter writer;
  // Puts base reads 5 bytes out of step with the output; the add then ends exactly at the base's
  // end.
  writer.Seek(5);
  writer.Add(diff.data(), diff.size());
  const Bytes stream = writer.Finish();
  MemoryBase base(old_bytes);
  CollectingOutput output;
  ASSERT_EQ(Apply(stream, base, expected.size(), output), ApplyResult::kDone);
  EXPECT_EQ(output.bytes, expected);
}

// The filtered form: operations make the converted result from the
// converted base, and the applier converts back, across its blocks.
TEST(DeltaApply, X86FilterConvertsBothSides) {
  Bytes old_bytes = Pattern(2 * kApplyBlockSize + 100, 7);
  // Calls whose targets the conversion turns into absolute addresses.
  for (std::size_t i = 0; i + 5 < old_bytes.size(); i += 64) {
    old_bytes[i] = 0xE8;
    // The displacement's top byte. The x86 filter converts a call only when this byte is 0x00 or
    // 0xFF, so random values would mostly leave calls alone.
    old_bytes[i + 4] = 0;
  }
  // Together these lines give the old bytes with three more inserted at 1000.
  Bytes new_bytes(old_bytes.begin(), old_bytes.begin() + 3);
  new_bytes.insert(new_bytes.end(), old_bytes.begin() + 3, old_bytes.end());
  new_bytes.insert(new_bytes.begin() + 1000, {0x90, 0x90, 0x90});
  Bytes old_converted = old_bytes;
  Bytes new_converted = new_bytes;
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(old_converted.data(), old_converted.size(), 0, &state);
  // The encoder carries its state from call to call, so the second buffer must start from the
  // initial value again.
  state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(new_converted.data(), new_converted.size(), 0, &state);
  ASSERT_EQ(old_converted.size() + 3, new_converted.size());

  // The byte-wise difference of the converted forms, shifted by the insertion.
  DeltaStreamWriter writer(kFilterX86);
  Bytes diff(1000);
  for (std::size_t i = 0; i < 1000; ++i) {
    diff[i] = static_cast<std::uint8_t>(new_converted[i] - old_converted[i]);
  }
  writer.Add(diff.data(), diff.size());
  writer.Insert(new_converted.data() + 1000, 3);
  // The insert did not move the base position, so this add continues at 1000 in the base while the
  // result is at 1003. The lengths sum to 1000 + 3 + (old size - 1000), the new size.
  diff.resize(old_converted.size() - 1000);
  for (std::size_t i = 0; i < diff.size(); ++i) {
    diff[i] = static_cast<std::uint8_t>(new_converted[1003 + i] - old_converted[1000 + i]);
  }
  writer.Add(diff.data(), diff.size());
  const Bytes stream = writer.Finish();

  MemoryBase base(old_bytes);
  CollectingOutput output;
  ASSERT_EQ(Apply(stream, base, new_bytes.size(), output), ApplyResult::kDone);
  EXPECT_EQ(output.bytes, new_bytes);
  // The filtered base is read once for its checkpoints (every block but the
  // last), then block by block as the operations reach it, each block once
  // since they read it in order.
  const std::size_t blocks =
      (old_bytes.size() + FilteredBase::kConvertStep - 1) / FilteredBase::kConvertStep;
  // With 3 blocks, for example, that is 2 reads for the checkpoints and 3 for the operations, 5 in
  // all.
  EXPECT_EQ(base.reads, static_cast<int>(2 * blocks - 1));
}

TEST(DeltaApply, FilteredBaseAboveTheLimitIsRefused) {
  DeltaStreamWriter writer(kFilterX86);
  // Seeks to the very end of a base one byte above the limit, making no output, so the size is the
  // only thing to object to. No such base is allocated, as the walk takes just its size.
  writer.Seek(static_cast<std::int64_t>(kFilteredBaseLimit) + 1);
  const Bytes stream = writer.Finish();
  EXPECT_FALSE(DeltaIsWellFormed(stream.data(), stream.size(), kFilteredBaseLimit + 1, 0));
  // The same stream unfiltered is sound.
  Bytes plain = stream;
  // The filter is the stream's first byte, so changing it leaves the operations as they were.
  plain[0] = kFilterNone;
  EXPECT_TRUE(DeltaIsWellFormed(plain.data(), plain.size(), kFilteredBaseLimit + 1, 0));
}

// The stream is sound for every block below, so each result code comes from the failure set up
// there and not from the stream.
TEST(DeltaApply, FailuresOfBaseOutputAndCancel) {
  DeltaStreamWriter writer;
  writer.Copy(5);
  const Bytes stream = writer.Finish();
  {
    MemoryBase base(B("hello"));
    base.fail = true;
    CollectingOutput output;
    EXPECT_EQ(Apply(stream, base, 5, output), ApplyResult::kBaseFailed);
  }
  {
    MemoryBase base(B("hello"));
    CollectingOutput output;
    output.refuse_after = 2;
    EXPECT_EQ(Apply(stream, base, 5, output), ApplyResult::kOutputFailed);
  }
  {
    MemoryBase base(B("hello"));
    CollectingOutput output;
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(ApplyDelta(stream.data(), stream.size(), base, 5, 5, output, &cancel),
              ApplyResult::kCancelled);
    EXPECT_TRUE(output.bytes.empty());
  }
}

}  // namespace
}  // namespace patcher::delta
