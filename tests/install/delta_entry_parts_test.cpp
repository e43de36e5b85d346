// The parts an entry delta is made of: the zip writer's entry deflated from
// bytes that come in pieces (the same archive bytes AddDeflated writes), and
// the old deflated entry inflated as it is read by offset.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "install/archive_zip_writer.h"
#include "install/delta_bases.h"
#include "install/digest_pipe.h"

namespace patcher::testing {
namespace {

const std::uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Text-like bytes that deflate well but not trivially.
std::string Sample(std::size_t size) {
  std::string bytes;
  std::uint32_t seed = 7;
  while (bytes.size() < size) {
    // The seed is fixed and unsigned arithmetic wraps, so a given size always yields the same
    // bytes. The first step makes 1025555898, whose top ten bits are 244 and whose bit 0x100 is
    // set, so the text starts with "word244 ".
    seed = seed * 1664525u + 1013904223u;
    bytes += "word" + std::to_string(seed >> 22) + (seed & 0x100 ? " " : "\n");
  }
  bytes.resize(size);
  return bytes;
}

// A file in memory, which can overwrite or not.
class MemoryFile : public WritableFile {
 public:
  explicit MemoryFile(bool overwrites) : overwrites_(overwrites) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool Close() override { return true; }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    // Only bytes already written can be replaced: a range reaching past the end is refused, so the
    // file never grows here.
    if (!overwrites_ || offset + size > bytes.size()) return false;
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  std::string bytes;

 private:
  bool overwrites_;
};

class MemoryReadable : public ReadableFile {
 public:
  explicit MemoryReadable(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Size(std::uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    ++reads;
    // The offset is checked first, so the subtraction cannot wrap. A range partly past the end
    // fails whole, with nothing copied.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size, data);
    return true;
  }
  int reads = 0;

 private:
  std::string bytes_;
};

// Builds a one-entry archive in memory and returns its bytes. A piece of 0 takes the AddDeflated
// path that serves as the reference; another value sends the same data through AddProduced in
// chunks of that size.
std::string ArchiveOf(const std::string& name, const std::string& data, bool overwrites,
                      std::size_t piece) {
  MemoryFile file(overwrites);
  ZipWriter writer(file);
  int runs = 0;
  const bool added =
      piece == 0
          ? writer.AddDeflated(name.data(), name.size(), Bytes(data),
                               static_cast<std::uint32_t>(data.size()))
          : writer.AddProduced(
                name.data(), name.size(),
                static_cast<std::uint32_t>(crc32(0, Bytes(data), static_cast<uInt>(data.size()))),
                static_cast<std::uint32_t>(data.size()), [&](const ZipWriter::EntrySink& sink) {
                  ++runs;
                  // Each run starts from the first byte, since a second run has to give the same
                  // bytes again. For 20000 bytes and a piece of 4093 the sink gets four full
                  // pieces and one of 3628; with no data it is not called and the run still
                  // succeeds.
                  for (std::size_t at = 0; at < data.size(); at += piece) {
                    if (!sink(Bytes(data) + at, std::min(piece, data.size() - at))) return false;
                  }
                  return true;
                });
  EXPECT_TRUE(added);
  EXPECT_TRUE(writer.Finish());
  // A file that cannot overwrite has its entry made twice: once to count.
  if (piece != 0) EXPECT_EQ(runs, overwrites ? 1 : 2);
  return file.bytes;
}

TEST(ProducedEntry, IsTheArchiveAddDeflatedWritesHoweverItsBytesArePieced) {
  // 1500000 bytes exceed the largest piece, 1048576, so even that one splits the data in two,
  // while 20000 bytes fit in it whole.
  for (std::size_t size : {0u, 1u, 20000u, 1500000u}) {
    const std::string data = Sample(size);
    for (bool overwrites : {true, false}) {
      const std::string expected = ArchiveOf("a.bin", data, overwrites, 0);
      for (std::size_t piece : {1u << 20, 4093u, 1u}) {
        if (piece == 1 && size > 20000) continue;  // a byte at a time is slow, and proves as much
        SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece) +
                     (overwrites ? "" : ", append only"));
        EXPECT_TRUE(ArchiveOf("a.bin", data, overwrites, piece) == expected);
      }
    }
  }
}

TEST(ProducedEntry, FailsWhenTheBytesAreNotTheSizeTold) {
  const std::string data = Sample(1000);
  // The producer sends 1000 bytes both times, once one more than told and once one fewer. Either
  // must make AddProduced return false.
  for (std::uint32_t told : {999u, 1001u}) {
    MemoryFile file(true);
    ZipWriter writer(file);
    EXPECT_FALSE(writer.AddProduced("a", 1, 0, told, [&](const ZipWriter::EntrySink& sink) {
      return sink(Bytes(data), data.size());
    }));
  }
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream without zlib header or trailer, the form a zip
  // entry holds.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound leaves room for the whole stream, so a single call with Z_FINISH can reach
  // Z_STREAM_END; the string is then cut to total_out.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = const_cast<Bytef*>(Bytes(data));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(InflatingBase, ReadsAnyRangeForwardBackAndPastItsWindow) {
  const std::string data = Sample(InflatingBase::kWindow * 2 + 12345);
  const std::string prefix = "local header";
  // Bytes on both sides of the stream make the result depend on the offset and compressed size
  // given to the base.
  MemoryReadable file(prefix + RawDeflate(data) + "directory");
  const std::uint64_t compressed = RawDeflate(data).size();
  InflatingBase base(file, prefix.size(), compressed, data.size());
  struct Read {
    std::uint64_t offset;
    std::size_t size;
  };
  const std::uint64_t w = InflatingBase::kWindow;
  const Read reads[] = {
      {100, 50},      {0, 10},
      {w - 5, 10},    {w + 1000, 1u << 20},
      {2000, 3000},   {data.size() - 1, 1},
      {w + 500, 100}, {0, data.size()},
  };
  // The first read accounts for this one start. The second goes back to 0 but stays within the
  // window, so it adds none, and neither do the forward reads.
  unsigned expected_starts = 1;
  for (const Read& read : reads) {
    SCOPED_TRACE(std::to_string(read.offset) + "+" + std::to_string(read.size));
    std::string got(read.size, '\0');
    ASSERT_TRUE(base.ReadAt(read.offset, reinterpret_cast<std::uint8_t*>(got.data()), read.size));
    EXPECT_TRUE(got == data.substr(read.offset, read.size));
  }
  // Only the reads before the window inflated again: 2000 after w + 1000 and
  // w + 500 after the end, and the last one, from 0.
  expected_starts += 3;
  EXPECT_EQ(base.starts(), expected_starts);
  std::uint8_t byte = 0;
  EXPECT_FALSE(base.ReadAt(data.size(), &byte, 1));
}

TEST(InflatingBase, AStreamCutShortOrDamagedFailsTheRead) {
  const std::string data = Sample(100000);
  const std::string stream = RawDeflate(data);
  std::string damaged = stream;
  damaged[0] = static_cast<char>(0xFF);  // a reserved block type
  for (const std::string& bytes : {stream.substr(0, stream.size() / 2), damaged}) {
    MemoryReadable file(bytes);
    // The compressed size matches the bytes present, so in the halved case it is the unfinished
    // stream that fails, not a file read out of range.
    InflatingBase base(file, 0, bytes.size(), data.size());
    std::string got(data.size(), '\0');
    EXPECT_FALSE(base.ReadAt(0, reinterpret_cast<std::uint8_t*>(got.data()), got.size()));
  }
}

TEST(HashingBase, HashesEveryByteOnceInOrderWhateverTheReads) {
  const std::string data = Sample(3u << 20);
  MemoryReadable file(data);
  FileRangeBase range(file, 0, data.size());
  DigestPipe hashed(true);
  HashingBase base(range, data.size(), hashed);
  std::string got(1000, '\0');
  auto* into = reinterpret_cast<std::uint8_t*>(got.data());
  // The reads skip ahead, go back and overlap: the one at 499500 covers 500 bytes of the first
  // again. None goes past byte 2001000, so the last 1144728 of the 3145728 bytes must be hashed
  // without a read asking for them, at the latest in Finish.
  for (std::uint64_t offset : {500000u, 10u, 499500u, 2000000u, 0u}) {
    ASSERT_TRUE(base.ReadAt(offset, into, got.size()));
    EXPECT_TRUE(got == data.substr(offset, got.size()));
  }
  ASSERT_TRUE(base.Finish());
  std::uint8_t sha1[20];
  std::uint32_t crc = 0;
  hashed.Finish(sha1, &crc);
  // The count shows that overlapping reads fed nothing twice; the CRC-32 and SHA-1 checks below
  // depend on the order as well.
  EXPECT_EQ(hashed.fed(), data.size());
  EXPECT_EQ(crc, crc32(0, Bytes(data), static_cast<uInt>(data.size())));

  DigestPipe whole;
  whole.Feed(Bytes(data), data.size());
  std::uint8_t whole_sha1[20];
  whole.Finish(whole_sha1, &crc);
  EXPECT_TRUE(std::equal(sha1, sha1 + 20, whole_sha1));
}

}  // namespace
}  // namespace patcher::testing
