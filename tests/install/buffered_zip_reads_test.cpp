// The read buffer in front of a file-function table: every sequence of reads,
// seeks and tells sees exactly what the table beneath shows, and an archive
// rebuilt through it comes out byte for byte as through the table itself.
#include "install/buffered_zip_reads.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"

namespace patcher::testing {
namespace {

// ASSERT_NE returns from this helper only. If the file cannot be made, the calling test goes on
// and stops at its own null checks, as there is then nothing for either table to open.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

class BufferedZipReadsTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(BufferedZipReadsTest, RandomReadsSeeksAndTellsMatchTheBaseTable) {
  TempFolder folder;
  // The seed is the test parameter, so the step number in a failure points at the same sequence on
  // the next run.
  std::mt19937 random(GetParam());
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  WriteBytes("data.bin", bytes);

  zlib_filefunc_def base;
  fill_fopen_filefunc(&base);
  BufferedZipReads buffered(base);
  zlib_filefunc_def* table = buffered.table();
  voidpf plain = base.zopen_file(base.opaque, "data.bin",
                                 ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  voidpf mine = table->zopen_file(table->opaque, "data.bin",
                                  ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(mine, nullptr);

  std::vector<char> a(200000), b(200000);
  for (int step = 0; step < 3000; ++step) {
    // Six steps in ten read, two seek from the start, one seeks forward from the current position
    // and one goes to the end.
    const unsigned kind = random() % 10;
    if (kind < 6) {
      // Mostly header-sized reads, now and then one larger than the buffer.
      const uLong size = kind == 0 ? random() % 200000 : random() % 64;
      // Both handles get the same request and each keeps its own position. A size may be 0, and
      // the largest, 199999, still fits the 200000-byte vectors.
      const uLong got_plain = base.zread_file(base.opaque, plain, a.data(), size);
      const uLong got_mine = table->zread_file(table->opaque, mine, b.data(), size);
      ASSERT_EQ(got_mine, got_plain) << "step " << step;
      ASSERT_EQ(std::string(b.data(), got_mine), std::string(a.data(), got_plain));
    } else if (kind < 8) {
      // Offsets run up to 300099, past the 300000 bytes of the file, so a read after such a seek
      // must also match what the base returns there.
      const uLong offset = random() % (bytes.size() + 100);
      ASSERT_EQ(table->zseek_file(table->opaque, mine, offset, ZLIB_FILEFUNC_SEEK_SET),
                base.zseek_file(base.opaque, plain, offset, ZLIB_FILEFUNC_SEEK_SET));
    } else if (kind == 8) {
      const uLong offset = random() % 1000;
      ASSERT_EQ(table->zseek_file(table->opaque, mine, offset, ZLIB_FILEFUNC_SEEK_CUR),
                base.zseek_file(base.opaque, plain, offset, ZLIB_FILEFUNC_SEEK_CUR));
    } else {
      ASSERT_EQ(table->zseek_file(table->opaque, mine, 0, ZLIB_FILEFUNC_SEEK_END),
                base.zseek_file(base.opaque, plain, 0, ZLIB_FILEFUNC_SEEK_END));
    }
    // The position is compared after every step, so a drift shows at the step that caused it and
    // not at some later read.
    ASSERT_EQ(table->ztell_file(table->opaque, mine), base.ztell_file(base.opaque, plain))
        << "step " << step;
  }
  EXPECT_EQ(table->zclose_file(table->opaque, mine), 0);
  base.zclose_file(base.opaque, plain);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BufferedZipReadsTest, ::testing::Values(1u, 2u, 3u, 4u));

TEST(BufferedZipReads, AnArchiveRebuiltThroughItIsTheSameBytes) {
  TempFolder folder;
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 400; ++i) {
    FixtureEntry entry;
    entry.name = "Dir/Entry" + std::to_string(i) + ".bin";
    // Sizes wrap at 5000: entry 0 is empty, entry 135 has 4995 bytes and entry 136 has 32.
    entry.bytes =
        std::string(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
    entry.method = i % 3 == 0 ? 0 : 8;
    entries.push_back(entry);
  }
  WriteFixtureArchive("a.zip", entries);
  // The first name differs from the fixture's Dir/Entry5.bin only in case; the second matches no
  // fixture entry.
  const std::vector<patchpack::NewEntry> new_entries = {{"dir/entry5.bin", "replaced"},
                                                        {"new.txt", "new entry"}};
  const std::vector<std::string> excluded = {"dir/entry7.bin"};
  DialogFlags flags;

  zlib_filefunc_def base;
  fill_fopen_filefunc(&base);
  RecordCursor plain(new_entries, excluded);
  ASSERT_EQ(RunRebuild(plain.cursor(), flags, &base), Outcome::kSuccess);
  // Both runs leave their result under this one name, so the first must be held in memory before
  // the second starts.
  const std::string expected = ReadHostBytes("a.zip.updtmp");

  BufferedZipReads buffered(base);
  RecordCursor through(new_entries, excluded);
  ASSERT_EQ(RunRebuild(through.cursor(), flags, buffered.table()), Outcome::kSuccess);
  EXPECT_EQ(ReadHostBytes("a.zip.updtmp"), expected);
  // The run must also leave its cursor exactly at the end of the records.
  EXPECT_EQ(through.cursor().Position(), through.record_end());
}

}  // namespace
}  // namespace patcher::testing
