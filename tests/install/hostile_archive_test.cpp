// Old archives built to mislead a reader: offsets and sizes that point past
// the file, lengths that run out of the directory, a directory cut short,
// 64-bit markers without their records, and entries whose data overlap one
// another or the directory. The rebuild must refuse each before it asks for a
// large block or writes a large temporary, with every stream closed and the
// old archive untouched; never crash and never amplify the archive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/allocation_hook/allocation_hook.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"

// Every allocation of this program, C++ (allocation_hook) and C (minizip
// allocates with malloc, replaced here), is seen: the largest request is
// recorded, and one beyond the cap of 64 MiB is refused as an exhausted
// machine would refuse it. Under the sanitizers their own malloc stays in
// place, with its own limits.
namespace patcher::testing {
std::size_t AllocationCap() { return std::size_t{64} << 20; }
}  // namespace patcher::testing

namespace {
bool Admit(std::size_t size) { return patcher::testing::AdmitRequest(size); }
}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PATCHER_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PATCHER_SANITIZED_ALLOCATOR 1
#endif

#ifndef PATCHER_SANITIZED_ALLOCATOR
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) { return Admit(size) ? __libc_malloc(size) : nullptr; }
void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return Admit(count * size) ? __libc_calloc(count, size) : nullptr;
}
void* realloc(void* block, std::size_t size) {
  return Admit(size) ? __libc_realloc(block, size) : nullptr;
}
void free(void* block) { __libc_free(block); }
}
#endif

namespace patcher::testing {
namespace {

// Field offsets of the zip format's records.
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kCentralCompressedSize = 20;
constexpr std::size_t kCentralUncompressedSize = 24;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::size_t kCentralCommentLength = 32;
constexpr std::size_t kCentralLocalOffset = 42;
constexpr std::size_t kLocalNameLength = 26;
constexpr std::size_t kEndEntriesOnDisk = 8;
constexpr std::size_t kEndEntries = 10;
constexpr std::size_t kEndDirectorySize = 12;
constexpr std::size_t kEndDirectoryOffset = 16;

constexpr std::size_t kLargestEntry = kThreeEntryLargest;

std::string FixtureBytes() { return ThreeEntryArchive("fixture.zip"); }

std::size_t Central(const std::string& zip, std::size_t index) {
  return ParseZip(zip).entries.at(index).central_offset;
}
std::size_t End(const std::string& zip) { return ParseZip(zip).end_offset; }
std::uint32_t Size32(const std::string& zip) { return static_cast<std::uint32_t>(zip.size()); }

// Adds `copies` more central-directory headers identical to entry `index`'s
// (so pointing at its local header and data) and fixes the end record.
void DuplicateCentralHeader(std::string& zip, std::size_t index, int copies) {
  const ZipListing listing = ParseZip(zip);
  const ZipRecord& record = listing.entries.at(index);
  const std::size_t length =
      kCentralHeaderSize + record.name.size() + record.central_extra_size + record.comment.size();
  const std::string header = zip.substr(record.central_offset, length);
  std::string added;
  for (int i = 0; i < copies; ++i) added += header;
  zip.insert(listing.end_offset, added);
  const std::size_t end = listing.end_offset + added.size();
  const auto entries = static_cast<std::uint16_t>(listing.entries.size() + copies);
  PutU16(zip, end + kEndEntriesOnDisk, entries);
  PutU16(zip, end + kEndEntries, entries);
  PutU32(zip, end + kEndDirectorySize, static_cast<std::uint32_t>(end - listing.central_offset));
}

// How many of this process's descriptors refer to files below `folder`.
int OpenFilesIn(const std::string& folder) {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.compare(0, folder.size() + 1, folder + "/") == 0) ++count;
  }
  return count;
}

struct HostileCase {
  const char* label;
  std::function<void(std::string&)> edit;
  Outcome outcome;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  TempFolder folder_;
};

TEST_P(HostileArchiveTest, IsRefusedWithoutLargeBlocksOrALargeTemporary) {
  std::string bytes = FixtureBytes();
  GetParam().edit(bytes);
  WriteHostFile("a.zip", bytes);

  DialogFlags flags;
  RecordCursor record({{"n", "new"}}, {});
  ResetLargestRequest();
  const Outcome outcome = RunRebuild(record.cursor(), flags);
  const std::size_t largest = LargestRequest();

  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_EQ(OpenFilesIn(folder_.path()), 0);
  EXPECT_EQ(ReadHostBytes("a.zip"), bytes);
  // A true entry's copy buffer, or the tail of the file that is searched for
  // the end record, is the most any step needs.
  EXPECT_LE(largest, std::max<std::size_t>(kLargestEntry, 0xFFFF + 22) + 4096);
  // Whatever was written, it is never larger than the old archive plus the
  // new entry and fresh headers: copying can only shrink the directory.
  std::string temporary;
  try {
    temporary = ReadHostBytes("a.zip.updtmp");
  } catch (const std::runtime_error&) {
  }
  EXPECT_LE(temporary.size(), FixtureBytes().size() + 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        // Where the directory says an entry's local header lies.
        HostileCase{"LocalHeaderPastTheEnd",
                    [](std::string& z) {
                      PutU32(z, Central(z, 1) + kCentralLocalOffset, Size32(z) + 4096);
                    },
                    Outcome::kUnknownFailure},
        HostileCase{
            "LocalHeaderAtTheLastBytes",
            [](std::string& z) { PutU32(z, Central(z, 2) + kCentralLocalOffset, Size32(z) - 10); },
            Outcome::kUnknownFailure},
        HostileCase{
            "LocalHeaderAtTheTopOfTheRange",
            [](std::string& z) { PutU32(z, Central(z, 0) + kCentralLocalOffset, 0xFFFFFFF0u); },
            Outcome::kUnknownFailure},
        HostileCase{"LocalNameRunningPastTheEnd",
                    [](std::string& z) {
                      PutU16(z, ParseZip(z).entries.at(2).local_offset + kLocalNameLength, 0xFFFF);
                    },
                    Outcome::kUnknownFailure},
        // Where and how large the directory is.
        HostileCase{"DirectoryOffsetPastTheEnd",
                    [](std::string& z) { PutU32(z, End(z) + kEndDirectoryOffset, 0x7FFFFFF0u); },
                    Outcome::kUnknownFailure},
        HostileCase{"DirectorySizeLargerThanTheFile",
                    [](std::string& z) { PutU32(z, End(z) + kEndDirectorySize, 0xFFFFFF00u); },
                    Outcome::kUnknownFailure},
        HostileCase{"DirectoryCutInsideAHeader",
                    [](std::string& z) {
                      // The last header loses its second half; the end record
                      // still claims the whole directory.
                      const std::size_t end = End(z);
                      const std::size_t cut_from = Central(z, 2) + 20;
                      z.erase(cut_from, end - cut_from);
                    },
                    Outcome::kUnknownFailure},
        HostileCase{"DirectoryClaimsThousandsOfEntries",
                    [](std::string& z) {
                      const std::size_t end = End(z);
                      PutU16(z, end + kEndEntriesOnDisk, 60000);
                      PutU16(z, end + kEndEntries, 60000);
                    },
                    Outcome::kUnknownFailure},
        HostileCase{"EntryCountIsTheSixtyFourBitMarker",
                    [](std::string& z) {
                      const std::size_t end = End(z);
                      PutU16(z, end + kEndEntriesOnDisk, 0xFFFF);
                      PutU16(z, end + kEndEntries, 0xFFFF);
                    },
                    Outcome::kUnknownFailure},
        HostileCase{"SixtyFourBitLocatorPointingNowhere",
                    [](std::string& z) {
                      // A 64-bit end-record locator just before the end record,
                      // naming an offset far past the file.
                      std::string locator = "PK\x06\x07";
                      locator += std::string(4, '\0');
                      locator += std::string("\xF0\xFF\xFF\xFF\xFF\xFF\x00\x00", 8);
                      locator += std::string("\x01\x00\x00\x00", 4);
                      z.insert(End(z), locator);
                    },
                    Outcome::kUnknownFailure},
        // Lengths inside a directory header.
        HostileCase{"NameLengthRunningPastTheDirectory",
                    [](std::string& z) { PutU16(z, Central(z, 2) + kCentralNameLength, 0xFFFF); },
                    Outcome::kUnknownFailure},
        HostileCase{"ExtraLengthRunningPastTheDirectory",
                    [](std::string& z) { PutU16(z, Central(z, 2) + kCentralExtraLength, 0xFFF0); },
                    Outcome::kUnknownFailure},
        HostileCase{"CommentLengthRunningIntoTheNextHeader",
                    [](std::string& z) { PutU16(z, Central(z, 1) + kCentralCommentLength, 0x40); },
                    Outcome::kUnknownFailure},
        // The last header's comment running past the directory is never read
        // (comments are not copied), and nothing copied is wrong.
        HostileCase{
            "LastCommentLengthRunningPastTheDirectory",
            [](std::string& z) { PutU16(z, Central(z, 2) + kCentralCommentLength, 0xFFF0); },
            Outcome::kSuccess},
        // Sizes.
        HostileCase{
            "CompressedSizeIsTheSixtyFourBitMarker",
            [](std::string& z) { PutU32(z, Central(z, 0) + kCentralCompressedSize, 0xFFFFFFFFu); },
            Outcome::kUnknownFailure},
        HostileCase{"BothSizesAreTheSixtyFourBitMarker",
                    [](std::string& z) {
                      const std::size_t second = Central(z, 1);
                      PutU32(z, second + kCentralCompressedSize, 0xFFFFFFFFu);
                      PutU32(z, second + kCentralUncompressedSize, 0xFFFFFFFFu);
                    },
                    Outcome::kUnknownFailure},
        HostileCase{
            "HugeCompressedSizeInTheDirectoryOnly",
            [](std::string& z) { PutU32(z, Central(z, 0) + kCentralCompressedSize, 0x7FFFFFFFu); },
            Outcome::kUnknownFailure},
        HostileCase{"HugeCompressedSizeInBothHeaders",
                    [](std::string& z) { SetEntryCompressedSize(z, 0, 0xFFFFFF00u); },
                    Outcome::kUnknownFailure},
        // Data that overlap other records.
        HostileCase{"DataRunningIntoTheNextLocalHeader",
                    [](std::string& z) { SetEntryCompressedSize(z, 0, kLargestEntry + 16); },
                    Outcome::kUnknownFailure},
        HostileCase{"DataRunningIntoTheDirectory",
                    [](std::string& z) {
                      const ZipListing listing = ParseZip(z);
                      const ZipRecord& last = listing.entries.at(2);
                      const std::size_t data_start =
                          last.local_offset + 30 + last.name.size() + last.local_extra_size;
                      SetEntryCompressedSize(
                          z, 2,
                          static_cast<std::uint32_t>(listing.central_offset + 40 - data_start));
                    },
                    Outcome::kUnknownFailure},
        HostileCase{"TwoHeadersSharingOneEntry",
                    [](std::string& z) { DuplicateCentralHeader(z, 0, 1); },
                    Outcome::kUnknownFailure},
        HostileCase{"HundredsOfHeadersSharingOneEntry",
                    [](std::string& z) { DuplicateCentralHeader(z, 0, 300); },
                    Outcome::kUnknownFailure},
        HostileCase{"EntryPointingAtAnotherEntrysHeader",
                    [](std::string& z) {
                      // The third header is renamed to the first entry's name and
                      // pointed at its local header: one entry read twice.
                      const std::size_t third = Central(z, 2);
                      const std::size_t first = Central(z, 0);
                      z.replace(third + 16, 12, z.substr(first + 16, 12));
                      PutU32(z, third + kCentralLocalOffset, 0);
                      z.replace(third + kCentralHeaderSize, 9, "first.bin");
                    },
                    Outcome::kUnknownFailure}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

// The cases above must damage a fixture that is itself sound: untouched, it
// rebuilds into the new entry and all three old ones.
TEST(HostileArchiveFixture, RebuildsWhenUntouched) {
  TempFolder folder;
  WriteHostFile("a.zip", FixtureBytes());
  DialogFlags flags;
  RecordCursor record({{"n", "new"}}, {});
  ASSERT_EQ(RunRebuild(record.cursor(), flags), Outcome::kSuccess);
  const ZipListing rebuilt = ParseZip(ReadHostBytes("a.zip.updtmp"));
  ASSERT_EQ(rebuilt.entries.size(), 4u);
  EXPECT_EQ(rebuilt.entries[1].name, "first.bin");
  EXPECT_EQ(Unpack(rebuilt.entries[1]), NoiseBytes(kLargestEntry, 1));
}

}  // namespace
}  // namespace patcher::testing
