// Decoding the compressed stream: every accepted properties byte, end
// markers, bytes behind the stream, and streams that are short or damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

namespace patcher::envelope_test {
namespace {

TEST(PayloadEnvelopeDecode, EveryPropertiesByteUpTo224Decodes) {
  const std::vector<std::uint8_t> container = MixedBytes(600, 3);
  for (int properties = 0; properties <= 224; ++properties) {
    const std::vector<std::uint8_t> payload =
        patchpack::WriteEnvelope(container, Quick(static_cast<std::uint8_t>(properties)));
    ASSERT_EQ(payload[kPropertiesOffset], properties);
    const Opened opened = Open(payload);
    ASSERT_EQ(opened.outcome, Outcome::kOpened) << "properties " << properties;
    EXPECT_EQ(opened.container, container) << "properties " << properties;
  }
}

TEST(PayloadEnvelopeDecode, PropertiesByteSplitsIntoLcLpPb) {
  // The same container encoded with one split and labelled with another does
  // not come back: the decoder really takes lc, lp and pb from the byte.
  const std::vector<std::uint8_t> container = MixedBytes(4000, 11);
  std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, Quick(0x5D));
  payload[kPropertiesOffset] = 0;  // lc 0, lp 0, pb 0
  Resign(payload);
  const Opened opened = Open(payload);
  EXPECT_TRUE(opened.outcome == Outcome::kDecompress || opened.container != container)
      << opened.outcome;
}

TEST(PayloadEnvelopeDecode, EndMarkerBehindTheLastByteDecodesLikeNoMarker) {
  for (std::size_t size : {0u, 1u, 46u, 5000u}) {
    const std::vector<std::uint8_t> container =
        size == 46 ? ExampleContainer() : MixedBytes(size, 5);
    patchpack::EnvelopeOptions with_marker = Quick();
    with_marker.end_marker = true;
    const std::vector<std::uint8_t> marked = patchpack::WriteEnvelope(container, with_marker);
    const std::vector<std::uint8_t> plain = patchpack::WriteEnvelope(container, Quick());
    // The marker costs stream bytes: the two payloads really differ.
    EXPECT_GT(marked.size(), plain.size()) << size;
    const Opened from_marked = Open(marked);
    const Opened from_plain = Open(plain);
    ASSERT_EQ(from_marked.outcome, Outcome::kOpened) << size;
    ASSERT_EQ(from_plain.outcome, Outcome::kOpened) << size;
    EXPECT_EQ(from_marked.container, container) << size;
    EXPECT_EQ(from_plain.container, container) << size;
  }
}

TEST(PayloadEnvelopeDecode, EndMarkerBeforeTheUnpackedSizeIsADecompressError) {
  const std::vector<std::uint8_t> container = ExampleContainer();
  const std::vector<std::uint8_t> shorter(container.begin(), container.end() - 7);
  patchpack::EnvelopeOptions options = Quick();
  options.end_marker = true;
  for (std::uint32_t declared : {static_cast<std::uint32_t>(shorter.size() + 1),
                                 static_cast<std::uint32_t>(container.size()), 1u << 20}) {
    std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(shorter, options);
    SetLittleEndian(payload, kUnpackedOffset, declared);
    Resign(payload);
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDecompress) << declared;
  }
}

TEST(PayloadEnvelopeDecode, SmallerUnpackedSizeStopsDecodingThere) {
  // Decoding stops successfully once unpacked-size bytes exist; the rest of
  // the stream is input left over and ignored.
  const std::vector<std::uint8_t> container = MixedBytes(3000, 9);
  std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, Quick());
  SetLittleEndian(payload, kUnpackedOffset, 1000);
  Resign(payload);
  const Opened opened = Open(payload);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_EQ(opened.container,
            std::vector<std::uint8_t>(container.begin(), container.begin() + 1000));
}

TEST(PayloadEnvelopeDecode, BytesBetweenStreamAndTrailerAreIgnored) {
  const std::vector<std::uint8_t> container = MixedBytes(2000, 13);
  for (bool end_marker : {false, true}) {
    patchpack::EnvelopeOptions options = Quick();
    options.end_marker = end_marker;
    std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
    const std::vector<std::uint8_t> garbage = {0xFF, 0x00, 0xE8, 0x5D, 0x12, 0x34, 0xAB};
    payload.insert(payload.end() - 20, garbage.begin(), garbage.end());
    Resign(payload);
    const Opened opened = Open(payload);
    ASSERT_EQ(opened.outcome, Outcome::kOpened) << end_marker;
    EXPECT_EQ(opened.container, container) << end_marker;

    // Covered by the digest all the same.
    payload[payload.size() - 21] ^= 1;
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDamaged) << end_marker;
  }
}

TEST(PayloadEnvelopeDecode, StreamThatRunsOutIsADecompressError) {
  const std::vector<std::uint8_t> container = MixedBytes(5000, 17);
  const std::vector<std::uint8_t> sound = patchpack::WriteEnvelope(container, Quick());
  const std::size_t stream = sound.size() - kStreamOffset - 20;
  for (std::size_t kept : {std::size_t{5}, stream / 4, stream / 2}) {
    std::vector<std::uint8_t> payload(sound.begin(), sound.begin() + kStreamOffset + kept);
    patchpack::AppendSha1Trailer(payload);
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDecompress) << kept;
  }
}

TEST(PayloadEnvelopeDecode, EmptyContainerDecodesToAnEmptyCursor) {
  const std::vector<std::uint8_t> payload =
      patchpack::WriteEnvelope(std::vector<std::uint8_t>{}, Quick());
  ContainerCursor cursor = OpenPayload(payload.data(), payload.size(), RealMessages());
  EXPECT_EQ(cursor.Length(), 0u);
  EXPECT_EQ(cursor.Position(), 0u);
  EXPECT_THROW(cursor.ReadUInt32(), UnknownFailure);
}

TEST(PayloadEnvelopeDecode, DamagedStreamFailsCleanlyOrDecodesSomething) {
  // Damage inside the stream, re-signed so that it reaches the decoder. The
  // decoder must reject it or produce exactly unpacked-size bytes; whatever it
  // makes of it, nothing is read or written outside the block.
  const std::vector<std::uint8_t> container = MixedBytes(3000, 19);
  for (bool end_marker : {false, true}) {
    patchpack::EnvelopeOptions options = Quick();
    options.end_marker = end_marker;
    const std::vector<std::uint8_t> sound = patchpack::WriteEnvelope(container, options);
    int rejected = 0;
    for (std::size_t offset = kStreamOffset; offset + 20 < sound.size(); ++offset) {
      for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
        std::vector<std::uint8_t> payload = sound;
        payload[offset] ^= flip;
        Resign(payload);
        const Opened opened = Open(payload);
        if (opened.outcome == Outcome::kOpened) {
          EXPECT_EQ(opened.container.size(), container.size());
        } else {
          ASSERT_EQ(opened.outcome, Outcome::kDecompress) << offset << " " << int{flip};
          ++rejected;
        }
      }
    }
    // Most damage is caught by the decoder itself.
    EXPECT_GT(rejected, 0) << end_marker;
  }
}

TEST(PayloadEnvelopeDecode, StreamOpeningWithAMatchIsADecompressError) {
  // Nothing precedes the first byte, so the first symbol can never be a match.
  // The range coder is primed by five bytes; a leading 0 and then all ones
  // make the very first "is match" bit decode as 1.
  Header header;
  header.unpacked = 100;
  std::vector<std::uint8_t> stream(64, 0xFF);
  stream[0] = 0;
  EXPECT_EQ(OutcomeOf(MakeEnvelope(header, stream)), Outcome::kDecompress);
}

}  // namespace
}  // namespace patcher::envelope_test
