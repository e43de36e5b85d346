// Old archives that are damaged, truncated or hostile: each ends in the right
// failure kind, with both archives closed and the old archive unchanged, and
// none makes the rebuild ask for a copy buffer larger than the archive.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/allocation_hook/allocation_hook.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_fault_functions.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"

namespace patcher::testing {

// Every allocation of this program is seen (allocation_hook), so that a test
// can see the largest block the rebuild asked for; none is refused.
std::size_t AllocationCap() { return SIZE_MAX; }

namespace {

// Upper bound for one allocation during a rebuild. It is tied to the good archive, so a fixture
// with a larger entry has to raise it too.
constexpr std::size_t kLargestEntry = kThreeEntryLargest;

// Leaves good.zip behind in the current folder, so call it once the test's temporary folder
// exists.
std::string GoodArchiveBytes() { return ThreeEntryArchive("good.zip"); }

// One way of spoiling the good archive and how the rebuild must then end. The damage works on
// bytes in memory, so the test can later compare the file with exactly what it wrote.
struct DamageCase {
  const char* label;
  // Turns a good three-entry archive into the damaged one; returns false to
  // leave no file at all.
  std::function<bool(std::string&)> damage;
  Outcome outcome;
  // False demands that the rebuild failed before creating a.zip.updtmp. True demands nothing: the
  // test then doesn't look for the file.
  bool creates_temp = true;
};

// GoogleTest finds this by its name and signature, and prints the label where it would otherwise
// dump the object's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class ArchiveDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  TempFolder folder_;
};

// The record brings one new entry and excludes nothing, so every old entry has to be read and none
// escapes its damage by being dropped.
TEST_P(ArchiveDamageTest, EndsInItsFailureKindWithNothingOpenAndNoHugeBuffer) {
  std::string bytes = GoodArchiveBytes();
  const bool exists = GetParam().damage(bytes);
  if (exists) WriteHostFile("a.zip", bytes);

  ZipFaultFunctions faults;
  DialogFlags flags;
  RecordCursor record({{"n", "new"}}, {});
  // Building the fixture allocates as well, so the count starts only here.
  ResetLargestRequest();
  const Outcome outcome = RunRebuild(record.cursor(), flags, faults.table());
  // Taken before the checks below, because reading a.zip back allocates the whole file.
  const std::size_t largest = LargestRequest();

  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_EQ(faults.open_streams(), 0);
  if (exists) EXPECT_EQ(ReadHostBytes("a.zip"), bytes);
  // No block beyond what a true entry needs, or the tail the probe reads.
  EXPECT_LE(largest, std::max<std::size_t>(kLargestEntry, 0xFFFF + 22));
  // ReadHostBytes throws for a file that does not exist, which makes the throw the proof that no
  // temporary archive was begun.
  if (!GetParam().creates_temp) EXPECT_THROW(ReadHostBytes("a.zip.updtmp"), std::runtime_error);
}

// Parses the whole archive, so it must run while the bytes are still undamaged.
std::size_t EndOffset(const std::string& zip) { return ParseZip(zip).end_offset; }

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveDamageTest,
    ::testing::Values(DamageCase{"NoFile", [](std::string&) { return false; },
                                 Outcome::kUnknownFailure, false},
                      DamageCase{"NotAZip",
                                 [](std::string& z) {
                                   z = "just some text, not an archive\n";
                                   return true;
                                 },
                                 Outcome::kUnknownFailure, false},
                      DamageCase{"NothingInIt",
                                 [](std::string& z) {
                                   // Returning true still writes a.zip, with zero bytes, unlike
                                   // NoFile, where there is nothing to open.
                                   z.clear();
                                   return true;
                                 },
                                 Outcome::kUnknownFailure, false},
                      DamageCase{"EndRecordCutAfterItsSignature",
                                 [](std::string& z) {
                                   // The end record is 22 bytes long. Six keep its 4-byte
                                   // signature and the disk number, so a search for the signature
                                   // succeeds and reading the next fields fails.
                                   z.resize(EndOffset(z) + 6);
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"EndRecordCutInsideItsCounts",
                                 [](std::string& z) {
                                   // The first entry count takes bytes 8 and 9, so a length of 9
                                   // keeps half of it.
                                   z.resize(EndOffset(z) + 9);
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"EndRecordCutInsideItsOffsets",
                                 [](std::string& z) {
                                   // The directory's offset takes bytes 16 to 19, so two of its
                                   // four bytes remain.
                                   z.resize(EndOffset(z) + 18);
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"SecondDirectoryHeaderBroken",
                                 [](std::string& z) {
                                   // Spoils the signature of the second header and leaves the
                                   // first intact, so the walk starts well and fails on moving to
                                   // the next entry.
                                   z[ParseZip(z).entries.at(1).central_offset] = 'X';
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"ThirdLocalHeaderBroken",
                                 [](std::string& z) {
                                   // The directory stays correct, so the damage shows only in the
                                   // local header itself.
                                   z[ParseZip(z).entries.at(2).local_offset + 1] = 'X';
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"DirectoryCountsMoreEntriesThanItHolds",
                                 [](std::string& z) {
                                   const std::size_t end = EndOffset(z);
                                   // Both counts change together, since minizip refuses an archive
                                   // whose two counts differ as soon as it opens it. With 4 in
                                   // both, the walk looks for a fourth header where the directory
                                   // has already ended.
                                   PutU16(z, end + 8, 4);
                                   PutU16(z, end + 10, 4);
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"SizeLargerThanTheArchive",
                                 [](std::string& z) {
                                   // Nearly 4 GiB, yet below 0xFFFFFFFF, which would refer to a
                                   // 64-bit field instead. A buffer sized from this number would
                                   // break the allocation bound.
                                   SetEntryCompressedSize(z, 1, 0xFFFFFF00u);
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"SizeRunningPastTheArchiveEnd",
                                 [](std::string& z) {
                                   // Smaller than the archive, so comparing the two sizes alone
                                   // would not catch it. The third entry's data lies behind three
                                   // local headers of at least 30 bytes each: from offset 90, size
                                   // - 40 bytes end at least 50 past the end.
                                   SetEntryCompressedSize(
                                       z, 2, static_cast<std::uint32_t>(z.size() - 40));
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"EncryptedEntry",
                                 [](std::string& z) {
                                   const ZipRecord record = ParseZip(z).entries.at(1);
                                   // Bit 0 of the general-purpose flags marks encryption. The
                                   // flags stand at offset 6 of the local header and 8 of the
                                   // central one, and both are set so that the headers agree.
                                   z[record.local_offset + 6] |= 1;
                                   z[record.central_offset + 8] |= 1;
                                   return true;
                                 },
                                 Outcome::kUnknownFailure},
                      DamageCase{"MethodNinetyNine",
                                 [](std::string& z) {
                                   // Unlike the damage above, an unsupported method leaves the
                                   // archive's structure readable, so the expected end is
                                   // kWriteError.
                                   SetEntryMethod(z, 1, 99);
                                   return true;
                                 },
                                 Outcome::kWriteError},
                      DamageCase{"MethodBzip2",
                                 [](std::string& z) {
                                   SetEntryMethod(z, 1, 12);
                                   return true;
                                 },
                                 Outcome::kWriteError},
                      DamageCase{"MethodLzma",
                                 [](std::string& z) {
                                   // Here the first entry is hit, so the refusal comes before any
                                   // old entry has been kept.
                                   SetEntryMethod(z, 0, 14);
                                   return true;
                                 },
                                 Outcome::kWriteError},
                      DamageCase{"EmptyWithComment",
                                 [](std::string& z) {
                                   // The one case that must succeed: having no entries is not
                                   // damage. The stub moves the end record away from offset 0 and
                                   // the comment moves it away from the last 22 bytes, so it has
                                   // to be searched for.
                                   z = EmptyArchiveBytes("stub", "a comment");
                                   return true;
                                 },
                                 Outcome::kSuccess}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

}  // namespace
}  // namespace patcher::testing
