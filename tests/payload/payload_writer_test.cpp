// The payload writer: header fields, trailer and its SHA-1, options.
#include "tools/patchpack/writer/payload_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

namespace patcher::envelope_test {
namespace {

// Needs four bytes from `offset` on and does not check for them. The top byte is cast before its
// shift because 0x80 or more shifted by 24 does not fit an int. Bytes 00 00 00 02 give 2 << 24,
// the 32 MiB dictionary.
std::uint32_t LittleEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | bytes[offset + 1] << 8 |
         bytes[offset + 2] << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::string Hex(const std::string& text) {
  return patchpack::Sha1Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The 56-byte text leaves no room for the padding and length in its 64-byte block and forces a
// second one. The million bytes fill 15625 blocks exactly, so the padding gets a block of its own.
TEST(PayloadWriter, Sha1MatchesTheFipsTestVectors) {
  EXPECT_EQ(Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(PayloadWriter, TrailerIsTheDigestOfEverythingBeforeIt) {
  std::vector<std::uint8_t> bytes = Bytes("abc");
  patchpack::AppendSha1Trailer(bytes);
  // Three bytes of text and the 20 of a SHA-1 digest. The loop below starts at 3 to skip the text.
  ASSERT_EQ(bytes.size(), 23u);
  std::string trailer;
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 3; i < bytes.size(); ++i) {
    trailer.push_back(kHex[bytes[i] >> 4]);
    trailer.push_back(kHex[bytes[i] & 15]);
  }
  EXPECT_EQ(trailer, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

struct HeaderCase {
  const char* name;
  bool x86_filter;
  // The LZMA properties byte, (pb * 5 + lp) * 9 + lc. 0x5D is 93, so pb 2, lp 0, lc 3; the largest
  // is (4 * 5 + 4) * 9 + 8 = 224.
  std::uint8_t properties;
  std::uint32_t dictionary_size;
  bool end_marker;
};

class PayloadWriterHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PayloadWriterHeader, HoldsTheOptionsAndTheContainerLength) {
  const HeaderCase& c = GetParam();
  const std::vector<std::uint8_t> container = MixedBytes(3000, 23);
  patchpack::EnvelopeOptions options = Quick(c.properties);
  // Set after Quick(), so that the case's values replace whatever Quick() chose.
  options.x86_filter = c.x86_filter;
  options.dictionary_size = c.dictionary_size;
  options.end_marker = c.end_marker;
  const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
  // Guards the reads at fixed offsets below, which do not check the length themselves.
  ASSERT_GT(payload.size(), 34u);
  EXPECT_EQ(payload[kFilterOffset], c.x86_filter ? 1 : 0);
  EXPECT_EQ(payload[kPropertiesOffset], c.properties);
  // The dictionary size asked for, even where the encoder had to use another.
  EXPECT_EQ(LittleEndianAt(payload, kDictionaryOffset), c.dictionary_size);
  EXPECT_EQ(LittleEndianAt(payload, kUnpackedOffset), container.size());
  EXPECT_EQ(LittleEndianAt(payload, kUpperOffset), 0u);
  const Opened opened = Open(payload);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_EQ(opened.container, container);
}

// The names become part of the test names, so GoogleTest needs them unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Options, PayloadWriterHeader,
    ::testing::Values(HeaderCase{"Defaults", false, 0x5D, 32u << 20, false},
                      HeaderCase{"X86Filter", true, 0x5D, 32u << 20, false},
                      HeaderCase{"EndMarker", false, 0x5D, 1u << 16, true},
                      HeaderCase{"SmallestProperties", false, 0, 1u << 16, false},
                      HeaderCase{"LargestProperties", false, 224, 1u << 16, false},
                      HeaderCase{"DictionaryBelowTheEncodersLeast", false, 0x5D, 1, false},
                      HeaderCase{"DictionaryAboveTheEncodersMost", false, 0x5D, 0xFFFFFFFF, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadWriter, X86FilterConvertsBeforeCompressing) {
  // Code-like input: calls whose operands the encoder rewrites. Opened as if
  // unfiltered, the stream gives back the converted bytes, not the input.
  std::vector<std::uint8_t> container;
  // Each round adds six bytes: a call, its operand and a 90. The operand's high byte is 0, which
  // the converter takes for a near target. Round 1 stands at offset 6 with operand 1, and encoding
  // adds the address behind the call, 6 + 5, giving 12.
  for (int i = 0; i < 500; ++i) {
    container.push_back(0xE8);
    for (int k = 0; k < 4; ++k) container.push_back(k == 0 ? static_cast<std::uint8_t>(i) : 0);
    container.push_back(0x90);
  }
  patchpack::EnvelopeOptions options = Quick();
  options.x86_filter = true;
  std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
  payload[kFilterOffset] = 0;
  // The trailer digests the header too, so it has to be renewed after the flag is cleared.
  Resign(payload);
  const Opened opened = Open(payload);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_NE(opened.container, container);
  EXPECT_EQ(opened.container.size(), container.size());
}

TEST(PayloadWriter, PropertiesAbove224AreRefused) {
  // 225 is the first value beyond the largest valid combination, 255 the last a byte can hold.
  EXPECT_THROW(patchpack::WriteEnvelope(ExampleContainer(), Quick(225)), std::runtime_error);
  EXPECT_THROW(patchpack::WriteEnvelope(ExampleContainer(), Quick(255)), std::runtime_error);
}

TEST(PayloadWriter, ProgressReportsBytesReadOutOfTheTotal) {
  const std::vector<std::uint8_t> container = MixedBytes(3u << 20, 29);
  patchpack::EnvelopeOptions options = Quick();
  std::uint64_t last = 0;
  int calls = 0;
  bool in_order = true;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    ++calls;
    // Once false, in_order stays false, so one bad report among many is enough to fail. Repeating
    // the same `done` is allowed.
    in_order = in_order && done >= last && done <= total && total == container.size();
    last = done;
  };
  const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
  // Without this, a callback that is never called would pass the order check.
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(Open(payload).container, container);
}

TEST(PayloadWriter, IncompressibleContainerFitsTheOutputBuffer) {
  std::vector<std::uint8_t> container(1u << 20);
  std::uint32_t state = 99;
  for (std::uint8_t& byte : container) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods and
    // would give the encoder something to compress.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  // LZMA can make such input slightly larger than it was, so the output needs room beyond the
  // container's own size.
  const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, Quick());
  EXPECT_EQ(Open(payload).container, container);
}

}  // namespace
}  // namespace patcher::envelope_test
