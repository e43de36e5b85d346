// Writing the payload as a stream: the container stream against the
// container's grammar, record sources that change under it, the x86 filter
// in blocks against one call, and the envelope with one and two match-finder
// threads and at every level.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bra.h"
#include "tests/payload/envelope_fixtures.h"
#include "tools/patchpack/writer/container_stream.h"
#include "tools/patchpack/writer/envelope_stream.h"
#include "tools/patchpack/writer/x86_filter_reader.h"

namespace patcher::envelope_test {
namespace {

using patchpack::ByteReader;
using patchpack::ByteSource;

// Bytes in memory behind the source interface, handed out in small reads,
// optionally claiming another size than they have or failing to open.
class FakeSource : public ByteSource {
 public:
  // Size() reports `claimed`, whatever `bytes` holds, so a source of "ab" claiming 3 plays a file
  // that shrank after its size was taken.
  FakeSource(std::string bytes, std::uint64_t claimed, bool opens = true)
      : bytes_(std::move(bytes)), claimed_(claimed), opens_(opens) {}
  explicit FakeSource(const std::string& bytes) : FakeSource(bytes, bytes.size()) {}
  std::uint64_t Size() const override { return claimed_; }
  std::unique_ptr<ByteReader> Open(std::string* error) const override {
    // Counted before the check below, so a refused open counts too. The counter is mutable because
    // Open is const.
    ++opened;
    if (!opens_) {
      *error = "is gone";
      return nullptr;
    }
    // The reader refers to this source's own bytes_ and copies nothing, so the source has to
    // outlive it.
    return std::make_unique<Trickle>(bytes_);
  }
  std::string Describe() const override { return "fake"; }
  mutable int opened = 0;

 private:
  class Trickle : public ByteReader {
   public:
    explicit Trickle(const std::string& bytes) : bytes_(bytes) {}
    // Gives at most 7 bytes however large the buffer is, so a caller that takes one short read for
    // the end loses data. The end is a successful read with *got at 0.
    bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got, std::string*) override {
      *got = std::min<std::size_t>({capacity, 7, bytes_.size() - offset_});
      std::copy(bytes_.begin() + offset_, bytes_.begin() + offset_ + *got, buffer);
      offset_ += *got;
      return true;
    }

   private:
    const std::string& bytes_;
    std::size_t offset_ = 0;
  };
  std::string bytes_;
  std::uint64_t claimed_;
  bool opens_;
};

// Everything a reader gives, read `block` bytes at a time.
std::vector<std::uint8_t> ReadAll(ByteReader& reader, std::size_t block, std::string* error) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(block);
  while (true) {
    std::size_t got = 0;
    // A failure returns the bytes gathered so far, like the end does. Callers tell the two apart
    // by `error`.
    if (!reader.Read(buffer.data(), buffer.size(), &got, error)) return out;
    if (got == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
}

// The ExampleContainer() records, with a source behind each file. Just a.txt takes its bytes,
// claimed size and openness from the caller; the archive member "n" is a sound source of 2 bytes.
patchpack::PatchContents ExampleWithSources(const std::string& file_bytes,
                                            std::uint64_t file_claimed, bool opens = true) {
  patchpack::PatchContents contents;
  contents.version = 12;
  contents.files = {{"a.txt", "", std::make_shared<FakeSource>(file_bytes, file_claimed, opens)}};
  contents.archives = {{"d\\z.zip", {{"n", "", std::make_shared<FakeSource>("hi")}}, {"o"}}};
  contents.removals = {"b.txt"};
  return contents;
}

TEST(ContainerStream, SourcesGiveTheSameBytesAsRecordsInMemory) {
  const patchpack::PatchContents contents = ExampleWithSources("abc", 3);
  // Single bytes split every field across reads, 5 leaves a remainder, 46 is exactly the whole
  // container and 4096 asks for more than there is. Each size needs a new stream, since ReadAll
  // drains it.
  for (std::size_t block : {1, 5, 46, 4096}) {
    patchpack::ContainerStream stream(contents);
    EXPECT_EQ(stream.Size(), 46u);
    std::string error;
    EXPECT_EQ(ReadAll(stream, block, &error), ExampleContainer()) << block;
    EXPECT_EQ(error, "");
  }
  EXPECT_EQ(patchpack::BuildContainer(contents), ExampleContainer());
}

TEST(ContainerStream, EmptySourcesAreNeverOpened) {
  auto empty = std::make_shared<FakeSource>("");
  patchpack::PatchContents contents;
  contents.files = {{"e", "", empty}};
  patchpack::ContainerStream stream(contents);
  std::string error;
  EXPECT_EQ(ReadAll(stream, 64, &error),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 'e', 0, 0, 0, 0, 0, 0, 0, 0}));
  // The claimed size of 0 must be enough to write the record, so an empty file that can no longer
  // be opened does no harm.
  EXPECT_EQ(empty->opened, 0);
}

// "Longer" is the subtle case: the first 3 bytes of "abcd" would fill the record exactly, so the
// change shows up only if the stream looks beyond the claimed size.
TEST(ContainerStream, ASourceThatChangedFailsTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t claimed;
    bool opens;
    std::string error;
  };
  const Case cases[] = {
      {"Shorter", "ab", 3, true,
       "fake: it changed while the patch was being made (it is now shorter than the 3 bytes it "
       "had)"},
      {"Longer", "abcd", 3, true,
       "fake: it changed while the patch was being made (it is now longer than the 3 bytes it "
       "had)"},
      {"Gone", "abc", 3, false, "fake: is gone"},
  };
  for (const Case& c : cases) {
    const patchpack::PatchContents contents = ExampleWithSources(c.bytes, c.claimed, c.opens);
    patchpack::ContainerStream stream(contents);
    std::string error;
    // The returned bytes are dropped on purpose: part of the container may come out before the
    // source fails, and the error text is what counts.
    ReadAll(stream, 4096, &error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_THROW(patchpack::BuildContainer(contents), std::runtime_error) << c.name;
  }
}

// Overwrites bytes at steps of 1 to 13 with E8 or E9. Size and seed 17 put them at 0, 5, 6 and 14:
// two opcodes side by side, and one with just two bytes behind it where a call needs four.
std::vector<std::uint8_t> CodeLike(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = MixedBytes(size, seed);
  // Calls and jumps everywhere, at the very end too.
  for (std::size_t i = 0; i < bytes.size(); i += 1 + (i * 7 + seed) % 13) {
    bytes[i] = i % 3 == 0 ? 0xE9 : 0xE8;
  }
  return bytes;
}

TEST(X86FilterReader, BlocksGiveTheSameBytesAsOneCall) {
  // A call is five bytes, opcode and operand, so 4, 5 and 6 lie around the shortest input that can
  // be converted. 70000 spans many blocks of every size below but the largest.
  for (std::size_t size : {0, 1, 4, 5, 6, 17, 1000, 70000}) {
    const std::vector<std::uint8_t> input = CodeLike(size, static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> expected = input;
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    // One call over the whole input from offset 0 is the reference. It converts in place, so tail
    // bytes it cannot convert stay in `expected` as they were.
    z7_BranchConvSt_X86_Enc(expected.data(), expected.size(), 0, &state);
    // With 16-byte blocks, a call at byte 14 has its operand in bytes 15 to 18, across the border.
    // The output matches only if the filter carries the unfinished bytes, the position and the
    // converter's state into the next block.
    for (std::size_t block : {16, 17, 100, 4096, 1 << 20}) {
      for (std::size_t read : {1, 3, 4096}) {
        patchpack::MemoryReader memory(input.data(), input.size());
        patchpack::X86FilterReader filter(memory, block);
        std::string error;
        EXPECT_EQ(ReadAll(filter, read, &error), expected)
            << "size " << size << " block " << block << " read " << read;
      }
    }
  }
}

class FailingSink : public patchpack::PayloadSink {
 public:
  explicit FailingSink(std::size_t allowed) : allowed_(allowed) {}
  // A write is taken whole or refused whole. With 1000 allowed, a write of 600 leaves 400, then
  // one of 500 fails and the 400 remain.
  bool Write(const std::uint8_t*, std::size_t size) override {
    if (size > allowed_) return false;
    allowed_ -= size;
    return true;
  }

 private:
  std::size_t allowed_;
};

class VectorSink : public patchpack::PayloadSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

TEST(StreamEnvelope, OneAndTwoThreadsAndEachKindOfLevelDecodeToTheContainer) {
  // Several times the hash blocks of the two-thread match finder.
  const std::vector<std::uint8_t> container = MixedBytes(700000, 41);
  // Hash chains (0, 4), binary trees (5, 9).
  for (int level : {0, 4, 5, 9}) {
    // The thread count may change how matches are found, but the payload must decode to the same
    // container. The test does not ask for equal payload bytes.
    for (int threads : {1, 2}) {
      patchpack::EnvelopeOptions options;
      options.level = level;
      options.threads = threads;
      // Keeps the slow levels' runs short.
      options.dictionary_size = 1u << 20;
      patchpack::MemoryReader reader(container.data(), container.size());
      VectorSink sink;
      const patchpack::PayloadInfo info =
          patchpack::StreamEnvelope(reader, container.size(), options, sink);
      // Size and digest are gathered while streaming and must cover every byte the sink received,
      // so they are compared with values computed afresh from the sink.
      EXPECT_EQ(info.size, sink.bytes.size());
      EXPECT_EQ(patchpack::HexOf(info.sha1),
                patchpack::Sha1Hex(sink.bytes.data(), sink.bytes.size()));
      const Opened opened = Open(sink.bytes);
      ASSERT_EQ(opened.outcome, Outcome::kOpened) << level << " " << threads;
      EXPECT_EQ(opened.container, container) << level << " " << threads;
    }
  }
}

TEST(StreamEnvelope, SlowerLevelsMakeSmallerPayloads) {
  const std::vector<std::uint8_t> container = MixedBytes(1u << 20, 43);
  patchpack::EnvelopeOptions fast, slow;
  fast.level = 0;
  slow.level = 9;
  // Strictly smaller: equal sizes would mean that the level had no effect on this container.
  EXPECT_LT(patchpack::WriteEnvelope(container, slow).size(),
            patchpack::WriteEnvelope(container, fast).size());
}

TEST(StreamEnvelope, FailuresSayWhere) {
  const std::vector<std::uint8_t> container = MixedBytes(100000, 47);
  patchpack::EnvelopeOptions options;
  options.level = 1;
  // Gives the kind of the EnvelopeError, or -1 when none is thrown; another exception type escapes
  // and fails the test. `options` is shared between calls, so the level is set anew each time.
  const auto kind_of = [&](std::uint64_t claimed, std::size_t sink_allows, int level) {
    patchpack::MemoryReader reader(container.data(), container.size());
    FailingSink sink(sink_allows);
    options.level = level;
    try {
      patchpack::StreamEnvelope(reader, claimed, options, sink);
    } catch (const patchpack::EnvelopeError& error) {
      return static_cast<int>(error.kind());
    }
    return -1;
  };
  using Kind = patchpack::EnvelopeError::Kind;
  // The claimed size must match the reader exactly. One byte too many meets an early end, one too
  // few leaves a byte unread, and both count as reading failures.
  EXPECT_EQ(kind_of(container.size() + 1, 1u << 30, 1), static_cast<int>(Kind::kReading));
  EXPECT_EQ(kind_of(container.size() - 1, 1u << 30, 1), static_cast<int>(Kind::kReading));
  EXPECT_EQ(kind_of(container.size(), 0, 1), static_cast<int>(Kind::kWriting));
  EXPECT_EQ(kind_of(container.size(), 1000, 1), static_cast<int>(Kind::kWriting));
  EXPECT_EQ(kind_of(container.size(), 1u << 30, 10), static_cast<int>(Kind::kEncoding));
  // The control: the same container with the right size, a roomy sink and level 1 succeeds, so
  // each failure above comes from the argument that was changed.
  EXPECT_EQ(kind_of(container.size(), 1u << 30, 1), -1);
}

TEST(StreamEnvelope, ASourceThatFailsNamesItself) {
  const patchpack::PatchContents contents = ExampleWithSources("ab", 3);
  patchpack::ContainerStream stream(contents);
  VectorSink sink;
  try {
    // Size() is built on the claimed 3 bytes, so the mismatch comes to light during reading,
    // inside StreamEnvelope.
    patchpack::StreamEnvelope(stream, stream.Size(), {}, sink);
    FAIL() << "no failure";
  } catch (const patchpack::EnvelopeError& error) {
    EXPECT_EQ(error.kind(), patchpack::EnvelopeError::Kind::kReading);
    // rfind with position 0 matches only at the start: the source's own message must lead the
    // text, not follow a general one.
    EXPECT_EQ(std::string(error.what()).rfind("fake: it changed", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace patcher::envelope_test
