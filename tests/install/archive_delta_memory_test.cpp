// A delta entry's memory does not grow with its size: an archive whose
// stored (a sparse file) or deflated entry of some hundreds of MiB is the
// base of a delta is rebuilt in a child process whose peak resident memory
// may exceed what it held before, the container included, by a few tens of
// MiB only, where holding the base or the result would take all of it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "install/archive_rebuild.h"
#include "tests/support/delta_container.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zero_entry_delta.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/console/posix_file_system.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

constexpr std::uint64_t kEntrySize = 384ull << 20;
constexpr long kAllowedGrowthKiB = 48 << 10;
const std::string kName = "video/intro.bik";
const std::string kPatched = "patched!";

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ChildReport {
  int outcome = -1;
  long before_kib = 0;
  long after_kib = 0;
};

ChildReport RebuildInChild(const std::vector<std::uint8_t>& container) {
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    ChildReport report;
    {
      const auto length = static_cast<std::uint32_t>(container.size());
      auto block = std::make_unique<std::uint8_t[]>(container.size());
      std::copy(container.begin(), container.end(), block.get());
      ContainerCursor cursor(std::move(block), length, length);
      cursor.ReadUInt32();
      cursor.ReadString();  // the end of the whole files
      cursor.ReadString();  // the archive's path
      DialogFlags flags;
      PosixFileSystem files;
      ArchiveRebuildEnv env{flags, files.ZipFileFunctions(), LowerCaseCp1251, TestMessages()};
      env.files = &files;
      report.before_kib = PeakKiB();
      report.outcome =
          static_cast<int>(CatchOutcome([&] { RebuildArchive("a.zip", cursor, env); }));
      report.after_kib = PeakKiB();
    }
    const ssize_t written = ::write(pipe_ends[1], &report, sizeof report);
    ::_exit(written == sizeof report ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  ChildReport report;
  EXPECT_EQ(::read(pipe_ends[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(pipe_ends[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return report;
}

class ArchiveDeltaMemory : public ::testing::TestWithParam<bool> {};

TEST_P(ArchiveDeltaMemory, StaysFlatForAHugeEntry) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's shadow of every byte the hashing and inflating
  // threads touch counts in the peak: 95 to 136 MiB more for this entry.
  GTEST_SKIP() << "the thread sanitizer's shadow memory counts in the peak";
#endif
  TempFolder folder;
  const ZeroEntryDigest result = DigestOfZeros(kEntrySize, kPatched);
  WriteZeroEntryArchive("a.zip", kName, kEntrySize, GetParam());
  BodiesContainer container;
  container.archives = {{"a.zip", {{kName, ZeroEntryDeltaBody(kEntrySize, kPatched)}}, {}}};

  const ChildReport report = RebuildInChild(BuildBodiesContainer(container));

  EXPECT_EQ(report.outcome, static_cast<int>(Outcome::kSuccess));
  EXPECT_LT(report.after_kib - report.before_kib, kAllowedGrowthKiB)
      << "peak " << report.after_kib << " KiB after, " << report.before_kib << " KiB before";
  // The rebuilt entry: its sizes and CRC-32, and its first bytes patched.
  const unzFile archive = unzOpen("a.zip.updtmp");
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(unzGoToFirstFile(archive), UNZ_OK);
  unz_file_info info{};
  ASSERT_EQ(unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_EQ(info.uncompressed_size, kEntrySize);
  EXPECT_EQ(info.crc, result.crc);
  EXPECT_EQ(info.compression_method, 8u);
  ASSERT_EQ(unzOpenCurrentFile(archive), UNZ_OK);
  std::string head(kPatched.size() + 4, '\x55');
  ASSERT_EQ(unzReadCurrentFile(archive, head.data(), static_cast<unsigned>(head.size())),
            static_cast<int>(head.size()));
  EXPECT_EQ(head, kPatched + std::string(4, '\0'));
  unzCloseCurrentFile(archive);
  unzClose(archive);
}

INSTANTIATE_TEST_SUITE_P(Bases, ArchiveDeltaMemory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Deflated" : "Stored");
                         });

}  // namespace
}  // namespace patcher::testing
