// The file-system calls the rebuild copies entries with: reading at any
// offset, copying a range from one file to the end of another (by
// copy_file_range on Linux, in blocks elsewhere), and overwriting what was
// written; each failure tells which side failed.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "install/archive_table_files.h"
#include "install/file_system.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_fixtures.h"
#include "ui/console/posix_file_system.h"

namespace patcher::testing {
namespace {

// The pointer lives only as long as the string: a temporary made from a literal lasts until the
// end of the full expression, long enough for a single Write call.
const std::uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// A source whose reads fail from `fail_from` on, and a target whose writes
// fail after `room` bytes.
class FailingSource : public ReadableFile {
 public:
  FailingSource(std::string bytes, std::uint64_t fail_from)
      : bytes_(std::move(bytes)), fail_from_(fail_from) {}
  bool Size(std::uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    // A read that would cross the failure point or the end is refused whole, with nothing copied,
    // so a caller never sees a short read.
    if (offset + size > fail_from_ || offset + size > bytes_.size()) return false;
    std::copy(bytes_.begin() + offset, bytes_.begin() + offset + size, data);
    return true;
  }

 private:
  std::string bytes_;
  std::uint64_t fail_from_;
};

class SmallTarget : public WritableFile {
 public:
  explicit SmallTarget(std::size_t room) : room_(room) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    // Writes are taken whole or not at all, so `written` never exceeds `room_` and the subtraction
    // cannot wrap.
    if (size > room_ - written.size()) return false;
    written.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool Close() override { return true; }
  std::string written;

 private:
  std::size_t room_;
};

// For `fail_from` and `room`, the largest value of the type means that side never runs out.
struct BlockCase {
  const char* name;
  std::uint64_t fail_from;
  std::size_t room;
  CopyResult expected;
};

// The limits of 6 MiB and 5 MiB lie well inside the 9 MiB source, so each failure comes after part
// of the range could already have been copied, and the result must still name the right side.
TEST(CopyInBlocks, TellsWhichSideFailed) {
  const std::string bytes = NoiseBytes(9u << 20, 3);
  for (const BlockCase& c :
       {BlockCase{"done", UINT64_MAX, SIZE_MAX, CopyResult::kDone},
        BlockCase{"read fails late", 6u << 20, SIZE_MAX, CopyResult::kReadFailed},
        BlockCase{"write fails late", UINT64_MAX, 5u << 20, CopyResult::kWriteFailed}}) {
    SCOPED_TRACE(c.name);
    FailingSource source(bytes, c.fail_from);
    SmallTarget target(c.room);
    // The range skips 1000 bytes at each end, so a copy that ignored the offset or the length
    // would not match the expected substring.
    EXPECT_EQ(CopyInBlocks(source, 1000, bytes.size() - 2000, target), c.expected);
    if (c.expected == CopyResult::kDone)
      EXPECT_TRUE(target.written == bytes.substr(1000, bytes.size() - 2000));
  }
}

class PosixSeam : public ::testing::Test {
 protected:
  TempFolder folder_;
  PosixFileSystem files_;
};

TEST_F(PosixSeam, ReadsAtAnyOffsetAndNotPastTheEnd) {
  WriteHostFile("data/\xD0\xA2.bin", "0123456789");
  // The host name holds the UTF-8 bytes D0 A2, while the path asked for has the Windows-1251 byte
  // D2 for the same Cyrillic letter and a backslash for the slash; the open succeeds only if both
  // are translated.
  std::unique_ptr<ReadableFile> file = files_.OpenForReading("data\\\xD2.bin");
  ASSERT_NE(file, nullptr);
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size));
  EXPECT_EQ(size, 10u);
  std::uint8_t got[4] = {};
  ASSERT_TRUE(file->ReadAt(6, got, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "6789");
  // Four bytes from offset 7 would end at 11, one past the ten-byte file, so the read must fail,
  // not come up short.
  EXPECT_FALSE(file->ReadAt(7, got, 4));
  EXPECT_EQ(files_.OpenForReading("missing.bin"), nullptr);
}

// Each kind of write must leave the append position right for the next: an append after a range
// copy, and one after an overwrite near the start.
TEST_F(PosixSeam, CopiesRangesBesideWritesAndOverwritesInPlace) {
  const std::string source_bytes = NoiseBytes((5u << 20) + 333, 8);
  WriteHostFile("source.bin", source_bytes);
  std::unique_ptr<ReadableFile> source = files_.OpenForReading("source.bin");
  ASSERT_NE(source, nullptr);
  std::unique_ptr<WritableFile> target = files_.CreateFile("target.bin");
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->Write(Bytes("head"), 4));
  EXPECT_EQ(target->CopyFrom(*source, 17, source_bytes.size() - 17), CopyResult::kDone);
  ASSERT_TRUE(target->Write(Bytes("tail"), 4));
  // An overwrite of no bytes succeeds even with a null pointer.
  EXPECT_TRUE(target->WriteAt(0, nullptr, 0));
  // Turns "head" into "hEAd"; the "!" written next must still land after "tail", not at offset 3
  // where this overwrite stops.
  ASSERT_TRUE(target->WriteAt(1, Bytes("EA"), 2));
  ASSERT_TRUE(target->Write(Bytes("!"), 1));
  // The source ends before the range does.
  EXPECT_EQ(target->CopyFrom(*source, source_bytes.size() - 10, 20), CopyResult::kReadFailed);
  ASSERT_TRUE(target->Close());
  const std::string written = ReadHostBytes("target.bin");
  const std::string expected = "hEAd" + source_bytes.substr(17) + "tail!";
  // The failed copy may have appended some of the ten bytes that were there to read, so the file
  // may be longer than expected and just its beginning is compared.
  ASSERT_GE(written.size(), expected.size());
  EXPECT_TRUE(written.substr(0, expected.size()) == expected);
}

// Past the point where the file asks the kernel to start writing it out
// (every 32 MiB), in pieces that straddle it: copies, appends and overwrites
// still land where they belong.
TEST_F(PosixSeam, LargeFileWrittenWhileItIsWrittenBackKeepsItsBytes) {
  const std::string source_bytes = NoiseBytes((20u << 20) + 4097, 5);
  WriteHostFile("source.bin", source_bytes);
  std::unique_ptr<ReadableFile> source = files_.OpenForReading("source.bin");
  ASSERT_NE(source, nullptr);
  std::unique_ptr<WritableFile> target = files_.CreateFile("target.bin");
  ASSERT_NE(target, nullptr);
  std::string expected;
  // Each round adds a little over 20 MiB, so the second round's copy straddles 32 MiB and the
  // fourth's straddles 64 MiB.
  for (int round = 0; round < 4; ++round) {
    const std::string head = "header " + std::to_string(round);
    ASSERT_TRUE(target->Write(Bytes(head), head.size()));
    expected += head;
    // The start moves by 1000 each round (13, 1013, 2013, 3013), so bytes put in another round's
    // place would show up.
    const std::uint64_t from = 13 + round * 1000;
    ASSERT_EQ(target->CopyFrom(*source, from, source_bytes.size() - from), CopyResult::kDone);
    expected += source_bytes.substr(from);
  }
  // Reaches back into the first header, by now some 80 MiB behind the end: "header 0" becomes
  // "heaXYZ 0".
  ASSERT_TRUE(target->WriteAt(3, Bytes("XYZ"), 3));
  expected.replace(3, 3, "XYZ");
  ASSERT_TRUE(target->Write(Bytes("end"), 3));
  expected += "end";
  ASSERT_TRUE(target->Close());
  EXPECT_TRUE(ReadHostBytes("target.bin") == expected);
}

TEST_F(PosixSeam, CopyFromAnotherKindOfSourceGoesInBlocks) {
  const std::string source_bytes = NoiseBytes(70000, 2);
  WriteHostFile("source.bin", source_bytes);
  zlib_filefunc_def functions;
  fill_fopen_filefunc(&functions);
  // This source reads through a table of stdio functions and is not the file system's own reader,
  // so the target must copy through the general ReadAt interface.
  TableReadableFile source(functions, "source.bin");
  ASSERT_TRUE(source.valid());
  std::unique_ptr<WritableFile> target = files_.CreateFile("target.bin");
  EXPECT_EQ(target->CopyFrom(source, 5, 60000), CopyResult::kDone);
  ASSERT_TRUE(target->Close());
  EXPECT_TRUE(ReadHostBytes("target.bin") == source_bytes.substr(5, 60000));
}

TEST(TableFiles, WriteAtStaysInsideWhatWasWritten) {
  TempFolder folder;
  zlib_filefunc_def functions;
  fill_fopen_filefunc(&functions);
  TableWritableFile file(functions, "t.bin");
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(file.Write(Bytes("abcdef"), 6));
  EXPECT_TRUE(file.WriteAt(2, Bytes("XY"), 2));
  // Starts inside the six bytes written but would end at 7, so it is refused and must leave the
  // contents alone.
  EXPECT_FALSE(file.WriteAt(5, Bytes("XY"), 2));
  // Offset 6 is the very end; with no bytes to write it still counts as inside.
  EXPECT_TRUE(file.WriteAt(6, nullptr, 0));
  ASSERT_TRUE(file.Write(Bytes("g"), 1));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadHostBytes("t.bin"), "abXYefg");
}

}  // namespace
}  // namespace patcher::testing
