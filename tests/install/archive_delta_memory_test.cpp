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

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include "delta/delta_stream_writer.h"
#include "install/archive_rebuild.h"
#include "install/digest_pipe.h"
#include "payload/delta_record.h"
#include "tests/support/delta_container.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/console/posix_file_system.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

constexpr std::uint64_t kEntrySize = 384ull << 20;
constexpr std::size_t kBlock = 1u << 20;
constexpr long kAllowedGrowthKiB = 48 << 10;
const std::string kName = "video/intro.bik";
const std::string kPatched = "patched!";

struct Digest {
  std::string sha1;
  std::uint32_t crc = 0;
};

// The digests of `head` followed by zeros up to kEntrySize bytes.
Digest DigestOf(const std::string& head) {
  DigestPipe pipe(true);
  pipe.Feed(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  const std::vector<std::uint8_t> zeros(kBlock, 0);
  for (std::uint64_t left = kEntrySize - head.size(); left != 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    pipe.Feed(zeros.data(), piece);
    left -= piece;
  }
  std::uint8_t sha1[20];
  Digest digest;
  pipe.Finish(sha1, &digest.crc);
  digest.sha1.assign(reinterpret_cast<const char*>(sha1), 20);
  return digest;
}

// a.zip: one entry of kEntrySize zero bytes, stored (a hole) or deflated.
void WriteArchiveOfZeros(bool deflated, std::uint32_t crc) {
  std::string data;
  if (deflated) {
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<std::uint8_t> zeros(kBlock, 0);
    std::vector<std::uint8_t> out(kBlock);
    for (std::uint64_t left = kEntrySize;;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
      stream.next_in = const_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(piece);
      left -= piece;
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int result = Z_OK;
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = deflate(&stream, flush);
        data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
      } while (stream.avail_out == 0);
      if (flush == Z_FINISH) {
        ASSERT_EQ(result, Z_STREAM_END);
        break;
      }
    }
    deflateEnd(&stream);
  }
  const std::uint64_t compressed = deflated ? data.size() : kEntrySize;
  const std::uint16_t method = deflated ? 8 : 0;
  std::string local(30, '\0');
  PutU32(local, 0, 0x04034b50);
  PutU16(local, 4, 20);
  PutU16(local, 8, method);
  PutU32(local, 14, crc);
  PutU32(local, 18, static_cast<std::uint32_t>(compressed));
  PutU32(local, 22, static_cast<std::uint32_t>(kEntrySize));
  PutU16(local, 26, static_cast<std::uint16_t>(kName.size()));
  local += kName;
  std::string central(46, '\0');
  PutU32(central, 0, 0x02014b50);
  PutU16(central, 4, 20);
  PutU16(central, 6, 20);
  PutU16(central, 10, method);
  PutU32(central, 16, crc);
  PutU32(central, 20, static_cast<std::uint32_t>(compressed));
  PutU32(central, 24, static_cast<std::uint32_t>(kEntrySize));
  PutU16(central, 28, static_cast<std::uint16_t>(kName.size()));
  central += kName;
  const std::uint64_t directory_start = local.size() + compressed;
  std::string end(22, '\0');
  PutU32(end, 0, 0x06054b50);
  PutU16(end, 8, 1);
  PutU16(end, 10, 1);
  PutU32(end, 12, static_cast<std::uint32_t>(central.size()));
  PutU32(end, 16, static_cast<std::uint32_t>(directory_start));
  const std::string head = local + data;
  const std::string tail = central + end;
  const int fd = ::open("a.zip", O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directory_start)),
            static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(fd), 0);
}

void PutLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// The record body that makes kPatched over the base's first bytes.
std::string PatchingBody(const Digest& base, const Digest& result) {
  delta::DeltaStreamWriter writer;
  writer.Insert(reinterpret_cast<const std::uint8_t*>(kPatched.data()), kPatched.size());
  writer.Seek(static_cast<std::int64_t>(kPatched.size()));
  writer.Copy(kEntrySize - kPatched.size());
  const std::vector<std::uint8_t> stream = writer.Finish();
  std::string body;
  PutLittleEndian(&body, kDeltaRecordMark, 4);
  PutLittleEndian(&body, kEntrySize, 8);
  body += base.sha1;
  PutLittleEndian(&body, kEntrySize, 8);
  body += result.sha1;
  PutLittleEndian(&body, result.crc, 4);
  PutLittleEndian(&body, stream.size(), 4);
  body.append(stream.begin(), stream.end());
  return body;
}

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
  TempFolder folder;
  const Digest base = DigestOf("");
  const Digest result = DigestOf(kPatched);
  WriteArchiveOfZeros(GetParam(), base.crc);
  BodiesContainer container;
  container.archives = {{"a.zip", {{kName, PatchingBody(base, result)}}, {}}};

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
