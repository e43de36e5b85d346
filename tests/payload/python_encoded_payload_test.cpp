// Payloads made by an independent encoder (Python's lzma module, see
// lzma_envelope.py) decode to the containers they were made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

#ifndef PYTHON_PAYLOAD_DIR
#error "PYTHON_PAYLOAD_DIR names the folder lzma_envelope.py writes its fixtures into"
#endif

namespace patcher::envelope_test {
namespace {

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PYTHON_PAYLOAD_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void ExpectDecodes(const std::string& name) {
  SCOPED_TRACE(name);
  const std::vector<std::uint8_t> payload = ReadFixture(name + ".payload");
  const std::vector<std::uint8_t> container = ReadFixture(name + ".container");
  ASSERT_FALSE(payload.empty());
  const Opened opened = Open(payload);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_EQ(opened.container, container);
}

TEST(PythonEncodedPayload, EveryLcLpPbThatLiblzmaTakesDecodes) {
  for (int lc = 0; lc <= 8; ++lc) {
    for (int lp = 0; lc + lp <= 4; ++lp) {
      for (int pb = 0; pb <= 4; ++pb) {
        ExpectDecodes("props_" + std::to_string(lc) + "_" + std::to_string(lp) + "_" +
                      std::to_string(pb));
      }
    }
  }
}

TEST(PythonEncodedPayload, ExampleDecodesToTheWritersExample) {
  ExpectDecodes("example");
  EXPECT_EQ(ReadFixture("example.container"), ExampleContainer());
}

TEST(PythonEncodedPayload, X86FilteredStreamDecodesWithFlagOne) {
  ASSERT_EQ(ReadFixture("x86.payload").at(kFilterOffset), 1);
  ExpectDecodes("x86");
}

TEST(PythonEncodedPayload, FarMatchesDecodeWhateverTheHeaderDictionarySays) {
  ExpectDecodes("far_matches");
}

TEST(PythonEncodedPayload, BytesBehindTheEndMarkerAreIgnored) { ExpectDecodes("trailing_bytes"); }

TEST(PythonEncodedPayload, HandMadeMatchWithinTheProducedBytesDecodes) {
  ExpectDecodes("handmade_near_match");
}

TEST(PythonEncodedPayload, HandMadeMatchReachingBeforeTheFirstByteIsADecompressError) {
  // The same stream as the near match but for its distance: the literal 'a'
  // and then a match four bytes back, where nothing was produced.
  EXPECT_EQ(OutcomeOf(ReadFixture("handmade_match_before_start.payload")), Outcome::kDecompress);
}

}  // namespace
}  // namespace patcher::envelope_test
