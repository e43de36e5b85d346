// The rebuild's memory does not grow with the size of a retained entry: an
// archive holding a 1.5 GiB stored entry (a sparse file, so it costs no disk
// to make) is rebuilt in a child process whose peak resident memory may
// exceed what it held before by a few MiB only, where holding the entry
// whole would take 1.5 GiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "install/archive_rebuild.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/console/posix_file_system.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

constexpr std::uint64_t kEntrySize = 1536ull << 20;
constexpr std::uint64_t kBlock = 1u << 20;
// What the rebuild may add to the child's peak: far below the entry.
constexpr long kAllowedGrowthKiB = 48 << 10;
const std::string kName = "video/intro.bik";

// The CRC-32 of `size` zero bytes (a multiple of kBlock), without reading them.
std::uint32_t ZeroCrc(std::uint64_t size) {
  const std::vector<Bytef> zeros(kBlock, 0);
  const uLong block_crc = crc32(0, zeros.data(), static_cast<uInt>(kBlock));
  uLong crc = crc32(0, nullptr, 0);
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(kBlock));
  }
  return static_cast<std::uint32_t>(crc);
}

// a.zip: one stored entry of kEntrySize zero bytes, left as a hole.
void WriteSparseArchive() {
  const std::uint32_t crc = ZeroCrc(kEntrySize);
  std::string local(30, '\0');
  PutU32(local, 0, 0x04034b50);
  PutU16(local, 4, 10);
  PutU32(local, 10, 0x5A8C6B21);
  PutU32(local, 14, crc);
  PutU32(local, 18, static_cast<std::uint32_t>(kEntrySize));
  PutU32(local, 22, static_cast<std::uint32_t>(kEntrySize));
  PutU16(local, 26, static_cast<std::uint16_t>(kName.size()));
  local += kName;
  std::string central(46, '\0');
  PutU32(central, 0, 0x02014b50);
  PutU16(central, 4, 20);
  PutU16(central, 6, 10);
  PutU32(central, 12, 0x5A8C6B21);
  PutU32(central, 16, crc);
  PutU32(central, 20, static_cast<std::uint32_t>(kEntrySize));
  PutU32(central, 24, static_cast<std::uint32_t>(kEntrySize));
  PutU16(central, 28, static_cast<std::uint16_t>(kName.size()));
  central += kName;
  const std::uint64_t directory_start = local.size() + kEntrySize;
  std::string end(22, '\0');
  PutU32(end, 0, 0x06054b50);
  PutU16(end, 8, 1);
  PutU16(end, 10, 1);
  PutU32(end, 12, static_cast<std::uint32_t>(central.size()));
  PutU32(end, 16, static_cast<std::uint32_t>(directory_start));
  const std::string tail = central + end;

  const int fd = ::open("a.zip", O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directory_start)),
            static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(fd), 0);
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What the child reports through its pipe.
struct ChildReport {
  int outcome = -1;
  long before_kib = 0;
  long after_kib = 0;
};

// Rebuilds a.zip in a child process, with a small new entry, through the
// POSIX file system or through minizip's file functions.
ChildReport RebuildInChild(bool through_file_system) {
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    ChildReport report;
    {
      RecordCursor record({{"readme.txt", "a new entry beside the film"}}, {});
      DialogFlags flags;
      PosixFileSystem files;
      ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, TestMessages()};
      if (through_file_system) {
        env.files = &files;
        env.file_functions = files.ZipFileFunctions();
      }
      report.before_kib = PeakKiB();
      report.outcome =
          static_cast<int>(CatchOutcome([&] { RebuildArchive("a.zip", record.cursor(), env); }));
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

class ArchiveRebuildMemory : public ::testing::TestWithParam<bool> {};

TEST_P(ArchiveRebuildMemory, StaysFlatForAHugeStoredEntry) {
  TempFolder folder;
  WriteSparseArchive();
  const ChildReport report = RebuildInChild(GetParam());
  EXPECT_EQ(report.outcome, static_cast<int>(Outcome::kSuccess));
  EXPECT_LT(report.after_kib - report.before_kib, kAllowedGrowthKiB)
      << "peak " << report.after_kib << " KiB after, " << report.before_kib << " KiB before";

  // The result: the new entry, then the film with its size and CRC-32, at
  // the sizes the headers promise (read from the directory at the end).
  std::ifstream temp("a.zip.updtmp", std::ios::binary | std::ios::ate);
  ASSERT_TRUE(temp.good());
  const std::uint64_t size = static_cast<std::uint64_t>(temp.tellg());
  const std::uint64_t directory = 46 + 10 + 46 + kName.size();
  ASSERT_GT(size, kEntrySize);
  std::string tail(directory + 22, '\0');
  temp.seekg(static_cast<std::streamoff>(size - tail.size()));
  temp.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail.substr(46, 10), "readme.txt");
  EXPECT_EQ(tail.substr(46 + 10 + 46, kName.size()), kName);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(tail[at]) | static_cast<unsigned char>(tail[at + 1]) << 8 |
        static_cast<unsigned char>(tail[at + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(tail[at + 3])) << 24);
  };
  EXPECT_EQ(u32(56 + 16), ZeroCrc(kEntrySize));
  EXPECT_EQ(u32(56 + 20), kEntrySize);
  EXPECT_EQ(u32(56 + 24), kEntrySize);
  EXPECT_EQ(u32(directory + 16), size - tail.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, ArchiveRebuildMemory, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FileSystem" : "FileFunctions");
                         });

}  // namespace
}  // namespace patcher::testing
