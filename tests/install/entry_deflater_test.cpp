// One EntryDeflater used for entry after entry against a fresh zlib state
// for each: the streams, sizes, CRC-32 and text marks must be the same,
// whatever came before (entries of every size and kind, streamed ones, one
// given up half-way).
#include "install/entry_deflater.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/zip_fixtures.h"

namespace patcher::testing {
namespace {

// What minizip writes for the entry: a state of its own, set up for it alone.
MarkedDeflate DeflateWithFreshState(const std::string& input) {
  return RawDeflateWithTextMark(input, 9);
}

std::string Text(std::size_t size, unsigned seed) {
  std::string text;
  for (unsigned i = seed; text.size() < size; ++i) {
    text += "value_" + std::to_string(i * 7919 % 1000) + " = \"line of a script\";\n";
  }
  text.resize(size);
  return text;
}

const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Entries whose streams differ in every way a state could carry over: empty
// after large, text after binary (zlib's text mark), long matches after
// short input, a window's worth and more.
std::vector<std::string> MixedEntries() {
  return {Text(200000, 1),
          "",
          NoiseBytes(70000, 2),
          "x",
          Text(37, 3),
          std::string(300000, '\0'),
          "",
          "",
          Text(33000, 4) + NoiseBytes(5000, 5),
          NoiseBytes(3, 6),
          Text(65536, 7)};
}

TEST(EntryDeflaterTest, EveryEntryGetsTheStreamOfAFreshState) {
  EntryDeflater deflater;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& input : MixedEntries()) {
      SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(input.size()) + " bytes");
      const auto size = static_cast<std::uint32_t>(input.size());
      std::vector<std::uint8_t> out(deflater.Bound(size));
      ASSERT_FALSE(out.empty());
      CompressedEntry entry;
      ASSERT_TRUE(deflater.Deflate(Bytes(input), size, out.data(), &entry));
      const MarkedDeflate fresh = DeflateWithFreshState(input);
      EXPECT_EQ(entry.bytes, out.data());
      ASSERT_EQ(entry.compressed_size, fresh.bytes.size());
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), entry.compressed_size) ==
                  fresh.bytes);
      EXPECT_EQ(entry.uncompressed_size, size);
      EXPECT_EQ(entry.crc, crc32(0, Bytes(input), size));
      EXPECT_EQ(entry.text, fresh.text);
    }
  }
}

TEST(EntryDeflaterTest, StreamedInBlocksAndAfterAStreamGivenUpTheSame) {
  EntryDeflater deflater;
  std::vector<std::uint8_t> block(4096);
  const std::string big = Text(300000, 9) + NoiseBytes(20000, 10);
  // A stream whose taker refuses its second block ends there, unfinished.
  int blocks = 0;
  const StreamedDeflate refused = deflater.DeflateInBlocks(
      Bytes(big), static_cast<std::uint32_t>(big.size()), block.data(), block.size(),
      [&](const std::uint8_t*, std::size_t) { return ++blocks < 2; });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(blocks, 2);

  for (const std::string& input : MixedEntries()) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes");
    std::string streamed;
    const StreamedDeflate deflated = deflater.DeflateInBlocks(
        Bytes(input), static_cast<std::uint32_t>(input.size()), block.data(), block.size(),
        [&](const std::uint8_t* bytes, std::size_t n) {
          EXPECT_LE(n, block.size());
          streamed.append(reinterpret_cast<const char*>(bytes), n);
          return true;
        });
    const MarkedDeflate fresh = DeflateWithFreshState(input);
    ASSERT_TRUE(deflated.ok);
    EXPECT_EQ(deflated.size, fresh.bytes.size());
    EXPECT_TRUE(streamed == fresh.bytes);
    EXPECT_EQ(deflated.text, fresh.text);

    // And whole, right after the streamed one.
    std::vector<std::uint8_t> out(deflater.Bound(static_cast<std::uint32_t>(input.size())));
    CompressedEntry entry;
    ASSERT_TRUE(deflater.Deflate(Bytes(input), static_cast<std::uint32_t>(input.size()), out.data(),
                                 &entry));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), entry.compressed_size) ==
                fresh.bytes);
  }
}

TEST(EntryDeflaterTest, StreamInflatesBackToTheEntry) {
  const std::string bytes = Text(100000, 3);
  EntryDeflater deflater;
  std::vector<std::uint8_t> out(deflater.Bound(static_cast<std::uint32_t>(bytes.size())));
  CompressedEntry entry;
  ASSERT_TRUE(
      deflater.Deflate(Bytes(bytes), static_cast<std::uint32_t>(bytes.size()), out.data(), &entry));
  EXPECT_LT(entry.compressed_size, bytes.size() / 2);

  std::string unpacked(bytes.size(), '\0');
  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = const_cast<Bytef*>(entry.bytes);
  stream.avail_in = entry.compressed_size;
  stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  stream.avail_out = static_cast<uInt>(unpacked.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  EXPECT_TRUE(unpacked == bytes);
}

}  // namespace
}  // namespace patcher::testing
