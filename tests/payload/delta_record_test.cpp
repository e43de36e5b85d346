/*
 * Builds patch containers byte by byte and checks how delta records in them are read, by the walk
 * over the whole container and by the cursor that takes one field after another. The Put helpers
 * append to one growing vector, and Container joins them into a small complete patch whose first
 * record the tests vary. Well-formed containers must pass the walk and give their fields back;
 * damaged ones must be refused. With the cursor, version, name and mark have to be read before
 * ReadDeltaRecord, which starts right behind the mark.
 */
#include "payload/delta_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "delta/delta_stream_writer.h"
#include "payload/container_cursor.h"
#include "payload/container_walk.h"
#include "payload/failure.h"

namespace patcher {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, whatever the machine's own order: 0xCAFEF00D is written as 0D F0 FE CA.
void PutU32(Bytes* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutU64(Bytes* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// An empty text writes a lone zero byte, which is how Container ends its lists.
void PutString(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

// The record after the mark: sizes, digests of 0x11.. and 0x22.., CRC, and
// with `lanes` that many lane digests of 0x33.. (base) and 0x44.. (result)
// of blocks of 2^`shift` bytes, stream.
void PutDeltaRecord(Bytes* out, std::uint64_t base_size, std::uint64_t result_size,
                    const Bytes& stream, unsigned lanes = 0, unsigned shift = 20) {
  // The mark stands where a plain file has its byte count, so the reader tells the two kinds apart
  // by this number.
  PutU32(out, kDeltaRecordMark);
  PutU64(out, base_size);
  // The digests and the CRC are filler that match no data. Containers carrying them are still
  // accepted, so these tests say nothing about checking contents.
  out->insert(out->end(), 20, 0x11);
  PutU64(out, result_size);
  out->insert(out->end(), 20, 0x22);
  PutU32(out, 0xCAFEF00D);
  PutU32(out, static_cast<std::uint32_t>(stream.size()));
  // The lane count is always written and closes the fixed part: 8 + 20 + 8 + 20 + 4 + 4 + 1 = 65
  // bytes after the mark. With zero lanes, the stream follows at once, without a shift or lane
  // digests.
  out->push_back(static_cast<std::uint8_t>(lanes));
  if (lanes != 0) {
    out->push_back(static_cast<std::uint8_t>(shift));
    // All base digests come first, then all result digests: 8 lanes give 160 bytes of 0x33 and 160
    // of 0x44.
    out->insert(out->end(), 20 * std::size_t{lanes}, 0x33);
    out->insert(out->end(), 20 * std::size_t{lanes}, 0x44);
  }
  out->insert(out->end(), stream.begin(), stream.end());
}

// A stream that copies `count` bytes from the base and adds nothing, so it fits only a record
// whose result is `count` bytes and whose base has at least that many.
Bytes CopyStream(std::uint64_t count) {
  delta::DeltaStreamWriter writer;
  writer.Copy(count);
  return writer.Finish();
}

// version 7; whole files a.bin (delta) and b.txt (3 bytes); archive x.zip
// with entry e (delta) and f (1 byte), excluded g; removal r.
// `lanes` and `shift` are a.bin's record's.
Bytes Container(const Bytes& file_stream, std::uint64_t file_base = 10,
                std::uint64_t file_result = 10, unsigned lanes = 0, unsigned shift = 20) {
  Bytes c;
  PutU32(&c, 7);
  PutString(&c, "a.bin");
  PutDeltaRecord(&c, file_base, file_result, file_stream, lanes, shift);
  PutString(&c, "b.txt");
  PutU32(&c, 3);
  c.insert(c.end(), {'a', 'b', 'c'});
  PutString(&c, "");
  PutString(&c, "x.zip");
  PutString(&c, "e");
  // A second, always valid record inside an archive, so the walk meets one among the entries as
  // well as among the whole files.
  PutDeltaRecord(&c, 4, 4, CopyStream(4));
  PutString(&c, "f");
  PutU32(&c, 1);
  c.push_back('z');
  PutString(&c, "");
  PutString(&c, "g");
  // Two empty strings in a row: this one ends the excluded names of x.zip, the next ends the list
  // of archives.
  PutString(&c, "");
  PutString(&c, "");
  PutString(&c, "r");
  PutString(&c, "");
  return c;
}

// The targets are the whole files and the archive itself; its entries e and f and the removal r
// are not listed.
TEST(DeltaRecord, WalkAcceptsDeltaRecordsAndListsTheirTargets) {
  const Bytes c = Container(CopyStream(10));
  EXPECT_TRUE(ContainerIsWellFormed(c.data(), c.size(), c.size()));
  EXPECT_EQ(ContainerTargets(c.data(), c.size()),
            (std::vector<std::string>{"a.bin", "b.txt", "x.zip"}));
}

// The cursor's record: the fields, and the lane digests where they lie.
TEST(DeltaRecord, CursorReadsTheLanes) {
  // Covers no lanes, one, several, and 64, the largest count accepted: 65 is refused further down.
  for (unsigned lanes : {0u, 1u, 8u, 64u}) {
    SCOPED_TRACE(lanes);
    const Bytes c = Container(CopyStream(10), 10, 10, lanes, 16);
    EXPECT_TRUE(ContainerIsWellFormed(c.data(), c.size(), c.size()));
    auto block = std::make_unique<std::uint8_t[]>(c.size());
    std::memcpy(block.get(), c.data(), c.size());
    // The cursor takes over the block, and the record's delta and lane digests point into it, so
    // the cursor must live as long as the record is used.
    ContainerCursor cursor(std::move(block), static_cast<std::uint32_t>(c.size()),
                           static_cast<std::uint32_t>(c.size()));
    cursor.ReadUInt32();
    cursor.ReadString();
    ASSERT_EQ(cursor.ReadUInt32(), kDeltaRecordMark);
    const DeltaRecord record = ReadDeltaRecord(cursor);
    EXPECT_EQ(record.lanes, lanes);
    if (lanes == 0) {
      // Without lanes both pointers are null, so code using a record has to look at `lanes` first.
      EXPECT_EQ(record.base_lane_sha1, nullptr);
      EXPECT_EQ(record.result_lane_sha1, nullptr);
    } else {
      EXPECT_EQ(record.lane_block_shift, 16u);
      ASSERT_NE(record.base_lane_sha1, nullptr);
      EXPECT_EQ(record.base_lane_sha1[0], 0x33);
      // First and last byte together pin the position: with 8 lanes byte 159 is the last 0x33, and
      // byte 160 would already be 0x44.
      EXPECT_EQ(record.base_lane_sha1[20 * lanes - 1], 0x33);
      EXPECT_EQ(record.result_lane_sha1[0], 0x44);
      EXPECT_EQ(record.result_lane_sha1[20 * lanes - 1], 0x44);
    }
    EXPECT_EQ(Bytes(record.delta.data, record.delta.data + record.delta.size), CopyStream(10));
    // Reading the next name correctly shows that the record ended exactly where its stream does.
    EXPECT_EQ(cursor.ReadString(), "b.txt");
  }
}

TEST(DeltaRecord, CursorReadsTheFields) {
  const Bytes c = Container(CopyStream(10));
  auto block = std::make_unique<std::uint8_t[]>(c.size());
  std::memcpy(block.get(), c.data(), c.size());
  ContainerCursor cursor(std::move(block), static_cast<std::uint32_t>(c.size()),
                         static_cast<std::uint32_t>(c.size()));
  EXPECT_EQ(cursor.ReadUInt32(), 7u);
  EXPECT_EQ(cursor.ReadString(), "a.bin");
  ASSERT_EQ(cursor.ReadUInt32(), kDeltaRecordMark);
  const DeltaRecord record = ReadDeltaRecord(cursor);
  EXPECT_EQ(record.base_size, 10u);
  EXPECT_EQ(record.result_size, 10u);
  EXPECT_EQ(record.base_sha1[0], 0x11);
  EXPECT_EQ(record.base_sha1[19], 0x11);
  EXPECT_EQ(record.result_sha1[0], 0x22);
  EXPECT_EQ(record.result_crc, 0xCAFEF00Du);
  EXPECT_EQ(record.delta.size, CopyStream(10).size());
  EXPECT_EQ(cursor.ReadString(), "b.txt");
}

// Every flaw the walk must find before anything is written.
TEST(DeltaRecord, WalkRefusesMalformedRecords) {
  struct Case {
    const char* name;
    Bytes container;
  };
  Bytes damaged_stream = CopyStream(10);
  damaged_stream[0] = 9;  // an unknown filter
  Bytes cut = Container(CopyStream(10));
  // Leaves the version, "a.bin" with its zero, the mark and 30 bytes: the base size and digest
  // take 28, so the cut falls two bytes into the result size.
  cut.resize(4 + 6 + 4 + 30);  // inside the first record's fixed part
  Bytes lanes_cut = Container(CopyStream(10), 10, 10, 8);
  // Past the 65 fixed bytes come the shift and 99 digest bytes, so the cut falls inside the 160
  // bytes of base digests.
  lanes_cut.resize(4 + 6 + 4 + 65 + 100);  // inside the first record's lanes
  // Each case spoils one thing. Copying 10 bytes cannot fill a result of 11 nor come from a base
  // of 9, and a shift of 15 is just below the 16 accepted above.
  const std::vector<Case> cases = {
      {"damaged stream", Container(damaged_stream)},
      {"stream makes fewer bytes than the result", Container(CopyStream(10), 10, 11)},
      {"stream reads past the base", Container(CopyStream(10), 9, 10)},
      {"record cut short", cut},
      {"more lanes than a record may have", Container(CopyStream(10), 10, 10, 65)},
      {"lane blocks too small", Container(CopyStream(10), 10, 10, 8, 15)},
      {"lane blocks too large", Container(CopyStream(10), 10, 10, 8, 31)},
      {"record cut short in its lanes", lanes_cut},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ContainerIsWellFormed(c.container.data(), c.container.size(), c.container.size()))
        << c.name;
  }
  // The cursor raises the unknown failure for the same damaged record.
  const Bytes bad = Container(damaged_stream);
  auto block = std::make_unique<std::uint8_t[]>(bad.size());
  std::memcpy(block.get(), bad.data(), bad.size());
  ContainerCursor cursor(std::move(block), static_cast<std::uint32_t>(bad.size()),
                         static_cast<std::uint32_t>(bad.size()));
  // These three reads stay outside EXPECT_THROW, so only the record itself may raise the failure.
  cursor.ReadUInt32();
  cursor.ReadString();
  cursor.ReadUInt32();
  EXPECT_THROW(ReadDeltaRecord(cursor), UnknownFailure);
}

}  // namespace
}  // namespace patcher
