// An archive that is nothing but its end record (with or without an archive
// comment) is an archive without entries: its rebuild holds just the new
// entries, in both the fast rebuild and the reference through minizip.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/archive_rebuild.h"
#include "install/archive_rebuild_library.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

using patchpack::NewEntry;
using RebuildFunction = void (*)(const std::string&, ContainerCursor&, const ArchiveRebuildEnv&);

// `rebuild` picks the implementation under test, and `comment` is the old archive's comment.
struct EmptyCase {
  const char* name;
  std::string comment;
  RebuildFunction rebuild;
};

// Makes test output show the case name in place of a dump of the struct's bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EndRecordAlone : public ::testing::TestWithParam<EmptyCase> {
 protected:
  // Rebuilds an entryless archive and parses the temporary result. The excluded name matches
  // nothing here, but it must still be read past.
  ZipListing Rebuild(const std::vector<NewEntry>& new_entries) {
    WriteHostFile("a.zip", EmptyArchiveBytes("", GetParam().comment));
    RecordCursor record(new_entries, {"excluded.txt"});
    DialogFlags flags;
    const ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, TestMessages()};
    EXPECT_EQ(CatchOutcome([&] { GetParam().rebuild("a.zip", record.cursor(), env); }),
              Outcome::kSuccess);
    // The cursor must stop exactly at the end of the record, since whatever follows in a container
    // is read from there.
    EXPECT_EQ(record.cursor().Position(), record.record_end());
    return ParseZip(ReadHostBytes("a.zip.updtmp"));
  }

  TempFolder folder_;
};

TEST_P(EndRecordAlone, RebuildHoldsJustTheNewEntries) {
  const ZipListing listing = Rebuild({{"one.txt", "first new entry"}, {"two.bin", ""}});
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].name, "one.txt");
  EXPECT_EQ(Unpack(listing.entries[0]), "first new entry");
  EXPECT_EQ(listing.entries[1].name, "two.bin");
  EXPECT_EQ(Unpack(listing.entries[1]), "");
  // The old archive's comment is not carried over, even in the cases that have one.
  EXPECT_EQ(listing.comment, "");
}

TEST_P(EndRecordAlone, WithoutNewEntriesTheRebuildIsAnEmptyArchive) {
  const ZipListing listing = Rebuild({});
  EXPECT_TRUE(listing.entries.empty());
  // Compared byte for byte with a bare end record, so all four cases must give the same file.
  EXPECT_EQ(ReadHostBytes("a.zip.updtmp"), EmptyArchiveBytes(""));
}

TEST_P(EndRecordAlone, ThatCountsEntriesIsDamaged) {
  std::string bytes = EmptyArchiveBytes("", GetParam().comment);
  // With no entries, the end record starts at offset 0, so offsets 8 and 10 are its two entry
  // counts, for this disk and in total. Both claim one entry while the central directory is empty.
  PutU16(bytes, 8, 1);
  PutU16(bytes, 10, 1);
  WriteHostFile("a.zip", bytes);
  RecordCursor record({{"n", "x"}}, {});
  DialogFlags flags;
  const ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, TestMessages()};
  // The contradiction must end in the unknown failure, not pass as an empty archive.
  EXPECT_EQ(CatchOutcome([&] { GetParam().rebuild("a.zip", record.cursor(), env); }),
            Outcome::kUnknownFailure);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, EndRecordAlone,
    ::testing::Values(EmptyCase{"Fast", "", RebuildArchive},
                      EmptyCase{"FastWithComment", "an archive comment", RebuildArchive},
                      EmptyCase{"Library", "", RebuildArchiveWithLibrary},
                      EmptyCase{"LibraryWithComment", "an archive comment",
                                RebuildArchiveWithLibrary}),
    [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace patcher::testing
