// The payload check that streams (CheckPayloadFile: one pass over the file,
// decoding and walking as bytes arrive) against the one that holds it whole
// (CheckPayload: OpenPayload and ContainerCursor, the patcher's own path),
// on the same payloads: sound ones, damaged ones, and streams that decode
// wrongly behind a correct SHA-1. Both must give the same verdict, reason,
// version and records; each case also runs with the stream check's limits
// made tiny, so that the replay of held records and the fall-back for
// matches beyond the window are exercised too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delta/delta_stream_writer.h"
#include "tests/payload/envelope_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/wrap/container_decoder.h"
#include "tools/patchpack/wrap/payload_check.h"
#include "tools/patchpack/wrap/payload_stream_check.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "tools/patchpack/writer/sha1_digest.h"

#ifndef PYTHON_PAYLOAD_DIR
#error "PYTHON_PAYLOAD_DIR names the folder lzma_envelope.py writes its fixtures into"
#endif

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::envelope_test::ExampleContainer;
using patcher::envelope_test::MixedBytes;
using patcher::envelope_test::Quick;
using patcher::envelope_test::RealMessages;
using patcher::envelope_test::Resign;
using Bytes = std::vector<std::uint8_t>;

// Puts each payload through two checks and compares what they say as Verdict values. Reference
// checks the bytes in memory; Streamed writes them into a file between unrelated bytes and checks
// them where they lie; ExpectSameVerdict compares the two, first under the default limits and then
// under tiny ones. The tests differ mainly in how they make their payloads: whole, cut, flipped,
// signed again, or read from a folder. Signing again matters, since it gets a change past the
// SHA-1 comparison and into the header checks or the decoder. The last test drives
// ContainerDecoder directly instead.
struct Verdict {
  std::string player_text;
  std::string reason;
  std::int32_t version = 0;
  std::vector<std::string> records;
};

// gtest finds this by argument-dependent lookup when an EXPECT_EQ on two verdicts fails, so it has
// to stay in the namespace of Verdict.
void PrintTo(const Verdict& verdict, std::ostream* out) {
  *out << "{" << verdict.player_text << " / " << verdict.reason << " / version " << verdict.version
       << " / " << verdict.records.size() << " records";
  for (const std::string& line : verdict.records) *out << "\n  " << line;
  *out << "}";
}

// Records given out before a refusal count as well: both checks must report the same lines in the
// same order up to the point where they stop. A field added to Verdict has to be added here too,
// or a difference in it goes unseen.
bool operator==(const Verdict& a, const Verdict& b) {
  return a.player_text == b.player_text && a.reason == b.reason && a.version == b.version &&
         a.records == b.records;
}

// Without a problem both texts stay empty, so an empty reason is how a test recognises an accepted
// payload.
Verdict FromCheck(const PayloadCheck& check, std::vector<std::string> records) {
  Verdict verdict;
  if (check.problem) {
    verdict.player_text = check.problem->player_text;
    verdict.reason = check.problem->reason;
  }
  verdict.version = check.version;
  verdict.records = std::move(records);
  return verdict;
}

Verdict Reference(const Bytes& payload) {
  std::vector<std::string> records;
  // Lines are kept as they arrive and are not dropped when a problem turns up later, so the
  // verdict shows how far the walk came.
  const PayloadCheck check = CheckPayload(
      payload, RealMessages(), [&](const std::string& line) { records.push_back(line); });
  return FromCheck(check, std::move(records));
}

class StreamCheck : public ::testing::Test {
 protected:
  // The payload written between other bytes, as a program carries it, and
  // checked where it lies; the facts are checked against the bytes too.
  Verdict Streamed(const Bytes& payload, const StreamCheckLimits& limits) {
    {
      // A check that started at the wrong offset or ran past the range would meet 0xC3 or 0x5A
      // bytes and give another verdict. A payload of 50 bytes lies at offsets 1000 to 1049 of a
      // file of 1087.
      const Bytes before(1000, 0xC3), after(37, 0x5A);
      // The writer has a block of its own, so that it is gone before InputFile opens the same
      // path. Each call writes this path anew.
      ProgramFileWriter file(path_, false);
      file.Append(before.data(), before.size());
      file.Append(payload.data(), payload.size());
      file.Append(after.data(), after.size());
      file.Commit();
    }
    const InputFile input(path_);
    std::vector<std::string> records;
    bool facts_first = true;
    PayloadFacts told;
    const PayloadFileCheck checked = CheckPayloadFile(
        input, FileRange{1000, payload.size()}, RealMessages(),
        [&](const PayloadFacts& facts) {
          // The order has to be sampled at this moment: once the check has returned, the list of
          // records no longer tells whether the facts came first.
          facts_first = records.empty();
          told = facts;
        },
        [&](const std::string& line) { records.push_back(line); }, limits);
    EXPECT_TRUE(facts_first) << "a record came before the facts";
    EXPECT_EQ(told.size, payload.size());
    EXPECT_EQ(checked.facts.size, payload.size());
    EXPECT_EQ(HexOf(checked.facts.sha1), HexOf(Sha1Of(payload.data(), payload.size())));
    // Works out, apart from both checks, whether a container size should be told: 14 bytes of
    // header and 20 of trailer, a matching SHA-1, and zeros in the upper half of the eight-byte
    // size. The length test must stay first, because it keeps size() - 20 from wrapping and the
    // indexes in range.
    const bool sound_header =
        payload.size() >= 34 && HexOf(Sha1Of(payload.data(), payload.size() - 20)) == HexOf([&] {
                                  Sha1Bytes trailer;
                                  std::copy(payload.end() - 20, payload.end(), trailer.begin());
                                  return trailer;
                                }()) &&
        payload[10] == 0 && payload[11] == 0 && payload[12] == 0 && payload[13] == 0;
    // The size is owed even when the rest is bad: a wrong byte at offset 0 or a damaged stream
    // behind a correct SHA-1 still has a sound header in this sense.
    EXPECT_EQ(checked.facts.container_size.has_value(), sound_header);
    // EXPECT_EQ does not stop the test, so the optional is tested again before it is read.
    if (sound_header && checked.facts.container_size) {
      // Little-endian: bytes 10 27 00 00 (hex) give 16 + 39 * 256 = 10000. The top byte is made
      // unsigned before the shift, since a value of 0x80 or more shifted by 24 does not fit a
      // signed int.
      EXPECT_EQ(*checked.facts.container_size, payload[6] | payload[7] << 8 | payload[8] << 16 |
                                                   static_cast<std::uint32_t>(payload[9]) << 24);
    }
    return FromCheck(checked.check, std::move(records));
  }

  void ExpectSameVerdict(const Bytes& payload, const std::string& what) {
    // The comparisons below fail at the same two lines for every case, so this text is what tells
    // the cases apart.
    SCOPED_TRACE(what);
    const Verdict reference = Reference(payload);
    EXPECT_EQ(Streamed(payload, StreamCheckLimits{}), reference);
    StreamCheckLimits tiny;
    // Small enough for these payloads to pass: the files of ManyRecords alone hold 40 * 3000 =
    // 120,000 bytes against a window of 4096, and one delta record line is longer than 16
    // characters.
    tiny.window = 4096;
    tiny.held_record_bytes = 16;
    EXPECT_EQ(Streamed(payload, tiny), reference);
  }

  // Must be declared before path_, whose initialiser calls temp_.path(); members are initialised
  // in the order of declaration.
  patcher::testing::TempFolder temp_;
  const std::string path_ = temp_.path() + "/program";
};

PatchContents ManyRecords() {
  PatchContents contents;
  // A negative version shows that both checks read the field as signed.
  contents.version = -7;
  for (int i = 0; i < 40; ++i) {
    // The vector MixedBytes returns lives until the end of this whole statement, so the string can
    // copy its 3000 bytes through the pointer.
    contents.files.push_back(
        {"data\\file" + std::to_string(i) + ".bin",
         std::string(reinterpret_cast<const char*>(MixedBytes(3000, i).data()), 3000)});
  }
  // Covers the empty shapes too: an entry without bytes, and an archive whose two lists are both
  // empty.
  contents.archives = {{"data\\maps.zip", {{"north.map", "n"}, {"south.map", ""}}, {"old.map"}},
                       {"data\\empty.zip", {}, {}}};
  contents.removals = {"readme.txt", "data\\old.dat", "a line\nfeed"};  // any byte but 0
  return contents;
}

TEST_F(StreamCheck, SoundPayloadsOfEveryShape) {
  const Bytes example = ExampleContainer();
  ExpectSameVerdict(WriteEnvelope(example), "the example, level 9");
  ExpectSameVerdict(WriteEnvelope(example, Quick()), "the example, level 1");
  EnvelopeOptions marker = Quick();
  marker.end_marker = true;
  ExpectSameVerdict(WriteEnvelope(example, marker), "an end marker after the container");
  const Bytes many = BuildContainer(ManyRecords());
  // 0x5E is 94 = (2 * 5 + 0) * 9 + 4, which LZMA's properties byte reads as pb=2, lp=0, lc=4.
  EnvelopeOptions x86 = Quick(0x5E);
  x86.x86_filter = true;
  ExpectSameVerdict(WriteEnvelope(many, x86), "many records, x86 filter, lc=4");
  ExpectSameVerdict(WriteEnvelope(BuildContainer(PatchContents{})), "nothing but the version");
}

// A delta file, a whole file, and an archive with a delta entry beside a
// whole one; each delta copies the base's 100 bytes and inserts three.
// `result_size` other than 103 makes the records malformed.
PatchContents DeltaRecords(std::uint64_t result_size = 103) {
  // The two instructions make 100 + 3 = 103 bytes, and `result_size` is only a claim about them. A
  // claim of 104 leaves the stream one byte short.
  patcher::delta::DeltaStreamWriter writer;
  writer.Copy(100);
  const std::uint8_t inserted[] = {'n', 'e', 'w'};
  writer.Insert(inserted, sizeof inserted);
  // One part is shared by the file gf.exe and the archive entry e.bin, so both kinds of delta
  // record carry the same stream.
  auto delta = std::make_shared<DeltaPart>();
  delta->base_size = 100;
  // The digests and the CRC are made up. The check sees the payload alone, without the base file,
  // and accepts them.
  delta->base_sha1.fill(0xB5);
  delta->result_size = result_size;
  delta->result_sha1.fill(0x5E);
  delta->result_crc = 0x12345678;
  delta->stream = writer.Finish();
  PatchContents contents;
  contents.version = 5;
  contents.files.push_back({"gf.exe", "", nullptr, delta});
  contents.files.push_back({"b.txt", "hi"});
  contents.archives = {{"data\\pack.zip", {{"e.bin", "", nullptr, delta}, {"n", "x"}}, {"o"}}};
  return contents;
}

TEST_F(StreamCheck, DeltaRecordsSoundCutShortAndMalformed) {
  const Bytes sound = BuildContainer(DeltaRecords());
  const Verdict verdict = Reference(WriteEnvelope(sound, Quick()));
  // Shows first that the payload is accepted; otherwise two equal refusals would pass for
  // agreement.
  EXPECT_EQ(verdict.reason, "");
  // An assertion that ends the test, because indexes 1 and 4 are read below.
  ASSERT_EQ(verdict.records.size(), 7u);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. The
  // size of the delta itself, which follows, is left open.
  EXPECT_EQ(verdict.records[1].rfind("delta gf.exe 100 -> 103 bytes (delta ", 0), 0u)
      << verdict.records[1];
  EXPECT_EQ(verdict.records[4].rfind("delta data\\pack.zip entry e.bin 100 -> 103 bytes ", 0), 0u)
      << verdict.records[4];
  ExpectSameVerdict(WriteEnvelope(sound, Quick()), "delta records");
  // Each cut container gets an envelope of its own, with a fitting size and SHA-1. Only the
  // records end too early, so the refusal has to come from walking them.
  for (std::size_t cut = 0; cut < sound.size(); ++cut) {
    ExpectSameVerdict(WriteEnvelope(Bytes(sound.begin(), sound.begin() + cut), Quick()),
                      "delta records cut to " + std::to_string(cut));
  }
  const Bytes malformed = BuildContainer(DeltaRecords(104));
  const Verdict refused = Reference(WriteEnvelope(malformed, Quick()));
  EXPECT_EQ(refused.reason.rfind("the delta record of gf.exe is malformed", 0), 0u)
      << refused.reason;
  ExpectSameVerdict(WriteEnvelope(malformed, Quick()), "a delta stream one byte short");
}

TEST_F(StreamCheck, ContainersCutAtEveryLengthOrWithBytesBehind) {
  const Bytes whole = BuildContainer(ManyRecords());
  // Every cut inside the example, and cuts through the larger container.
  const Bytes example = ExampleContainer();
  // The upper bound is included, so the last round is the uncut example.
  for (std::size_t cut = 0; cut <= example.size(); ++cut) {
    ExpectSameVerdict(WriteEnvelope(Bytes(example.begin(), example.begin() + cut), Quick()),
                      "the example cut to " + std::to_string(cut));
  }
  // A step of 997 through more than 120,000 bytes makes over 120 cuts, which fall at shifting
  // places within the 3000-byte files.
  for (std::size_t cut = 0; cut < whole.size(); cut += 997) {
    ExpectSameVerdict(WriteEnvelope(Bytes(whole.begin(), whole.begin() + cut), Quick()),
                      "many records cut to " + std::to_string(cut));
  }
  Bytes longer = example;
  longer.insert(longer.end(), {0, 0, 7});
  ExpectSameVerdict(WriteEnvelope(longer, Quick()), "three bytes after the removals");
}

TEST_F(StreamCheck, EnvelopesThePatcherRefuses) {
  const Bytes sound = WriteEnvelope(ExampleContainer(), Quick());
  // Starts with no bytes at all. Below 34 bytes there is not even room for the header and the
  // trailer.
  for (std::size_t length = 0; length < sound.size(); ++length) {
    ExpectSameVerdict(Bytes(sound.begin(), sound.begin() + length),
                      "cut to " + std::to_string(length) + " bytes");
  }
  for (std::size_t at = 0; at < sound.size(); ++at) {
    Bytes flipped = sound;
    // The bit may lie in the header, the stream or the trailer itself; in each case the SHA-1 no
    // longer fits. That is why the header changes further down are signed again.
    flipped[at] ^= 0x10;
    ExpectSameVerdict(flipped, "byte " + std::to_string(at) + " flipped");
  }
  // Header fields changed behind a correct SHA-1.
  for (const auto& [offset, value] : std::vector<std::pair<std::size_t, std::uint8_t>>{{0, 1},
                                                                                       {0, 2},
                                                                                       {1, 224},
                                                                                       {1, 225},
                                                                                       {6, 0xFF},
                                                                                       {9, 0x01},
                                                                                       {12, 1},
                                                                                       {6, 0},
                                                                                       {2, 0},
                                                                                       {5, 0xFF}}) {
    // At offset 1, 224 = (4 * 5 + 4) * 9 + 8 is the highest properties byte LZMA allows and 225
    // the first beyond it. At offset 9, a 1 adds 16 MiB to the container size; at offset 12 it
    // makes the upper half nonzero, so no size may be told.
    Bytes changed = sound;
    changed[offset] = value;
    Resign(changed);
    ExpectSameVerdict(changed, "header byte " + std::to_string(offset) + " = " +
                                   std::to_string(value) + ", signed again");
  }
  // Streams shorter than the range coder's first five bytes, or starting wrong.
  for (std::size_t stream = 0; stream <= 6; ++stream) {
    // Keeps the 14 header bytes and the first bytes of the stream and drops the old trailer, so a
    // new one has to follow. The header still claims the full container.
    Bytes envelope(sound.begin(), sound.begin() + 14 + stream);
    patchpack::AppendSha1Trailer(envelope);
    ExpectSameVerdict(envelope, "a stream of " + std::to_string(stream) + " bytes");
  }
  // With a size of zero there is nothing to decode, so this is where two checks could differ on
  // whether the first bytes of the stream matter at all.
  Bytes empty_container = WriteEnvelope(Bytes(), Quick());
  ExpectSameVerdict(empty_container, "an empty container");
  for (std::size_t stream = 0; stream < 5; ++stream) {
    Bytes envelope(empty_container.begin(), empty_container.begin() + 14 + stream);
    AppendSha1Trailer(envelope);
    ExpectSameVerdict(envelope, "an empty container, a stream of " + std::to_string(stream));
  }
  // Offset 14 is the first byte of the stream, which must be 0 for LZMA's range coder.
  empty_container[14] = 1;
  Resign(empty_container);
  ExpectSameVerdict(empty_container, "an empty container whose stream starts wrong");
}

TEST_F(StreamCheck, StreamsDamagedBehindACorrectDigest) {
  // Each byte of the stream changed and the payload signed again: the
  // decoder meets every kind of garbage, at every point of the container.
  const Bytes example = WriteEnvelope(ExampleContainer(), Quick());
  // Stops before the 20 trailer bytes, which Resign rewrites anyway. Adding on the left avoids an
  // unsigned subtraction that could wrap.
  for (std::size_t at = 14; at + 20 < example.size(); ++at) {
    for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes changed = example;
      changed[at] ^= mask;
      Resign(changed);
      ExpectSameVerdict(changed,
                        "example stream byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
  EnvelopeOptions x86 = Quick();
  x86.x86_filter = true;
  const Bytes many = WriteEnvelope(BuildContainer(ManyRecords()), x86);
  // About 97 places spread over the stream. The step would be 0, and the loop endless, for a
  // payload under 97 bytes.
  for (std::size_t at = 14; at + 20 < many.size(); at += many.size() / 97) {
    Bytes changed = many;
    changed[at] ^= 0x04;
    Resign(changed);
    ExpectSameVerdict(changed, "larger stream byte " + std::to_string(at) + " changed");
  }
}

TEST_F(StreamCheck, PayloadsOfAnIndependentEncoder) {
  // Every payload lzma_envelope.py made: each properties byte, far matches,
  // and hand-made streams (one with a match before the first byte).
  int seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(PYTHON_PAYLOAD_DIR)) {
    if (entry.path().extension() != ".payload") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const Bytes payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExpectSameVerdict(payload, entry.path().filename().string());
    ++seen;
  }
  // Without this a folder that holds no payloads would pass as a success.
  ASSERT_GT(seen, 0) << "no payloads in " << PYTHON_PAYLOAD_DIR;
}

// The decoder itself hands out exactly the patcher's container bytes, x86
// filter included, across its block boundaries.
TEST(ContainerDecoder, HandsOutTheBytesTheOneCallDecoderMakes) {
  for (const bool x86 : {false, true}) {
    SCOPED_TRACE(x86 ? "x86 filter" : "no filter");
    Bytes container = MixedBytes(3u << 20, 5);
    // Call-like bytes, so that the filter has work at the block boundaries.
    for (std::size_t at = (1u << 20) - 3; at < container.size(); at += (1u << 20)) {
      container[at] = 0xE8;
    }
    EnvelopeOptions options = Quick();
    options.x86_filter = x86;
    const Bytes payload = WriteEnvelope(container, options);
    const patcher::envelope_test::Opened opened = patcher::envelope_test::Open(payload);
    ASSERT_EQ(opened.outcome, patcher::envelope_test::Outcome::kOpened);
    // The decoder is fed the bare stream: the position starts behind the 14-byte header, and
    // stream_end leaves out the 20-byte trailer.
    std::size_t given = 14;
    const std::size_t stream_end = payload.size() - 20;
    ContainerDecoder decoder(
        [&](std::uint8_t* out, std::size_t capacity) {
          // Odd-sized pieces, to cross every boundary.
          const std::size_t count = std::min<std::size_t>({capacity, 77777, stream_end - given});
          std::copy(payload.begin() + given, payload.begin() + given + count, out);
          given += count;
          return count;
        },
        stream_end - 14, payload[0], payload[1], static_cast<std::uint32_t>(container.size()));
    Bytes decoded;
    // Unlike the 77777 bytes fed in, and no divisor of 1 MiB, so the ends of input pieces, output
    // pieces and blocks fall at different places.
    std::vector<std::uint8_t> piece(100003);
    for (std::size_t got; (got = decoder.Read(piece.data(), piece.size())) > 0;) {
      decoded.insert(decoded.end(), piece.begin(), piece.begin() + got);
    }
    // Compared by itself so that a failure shows both numbers; the comparison of the bytes only
    // answers yes or no.
    EXPECT_EQ(decoded.size(), opened.container.size());
    EXPECT_TRUE(decoded == opened.container);
  }
}

}  // namespace
}  // namespace patchpack
