// What a rebuilt archive holds: new entries first, then the old entries not
// excluded, copied raw under lower-cased names; read back with a parser of
// its own and with Info-ZIP's unzip.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/zip_fault_functions.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;
using patchpack::NewEntry;

// The high 16 bits are the DOS date: year since 1980 from bit 9, month from bit 5, day in the low
// five bits. 0x0020 is therefore year 0, month 1, day 0, and the low half is midnight.
constexpr std::uint32_t kZeroCalendarDate = 0x00200000;  // day 0 of January 1980, 00:00:00

// The name goes in with its original case, so an unpacked entry still tells which old entry it
// came from after the rebuild has lower-cased its name.
std::string Content(const std::string& name) { return "content of " + name + "\n"; }

std::vector<FixtureEntry> PlainEntries(const std::vector<std::string>& names) {
  std::vector<FixtureEntry> entries;
  for (const std::string& name : names) {
    FixtureEntry entry;
    entry.name = name;
    entry.bytes = Content(name);
    entries.push_back(entry);
  }
  return entries;
}

// Keeps the listing's order and any duplicates, so a comparison with an expected list checks
// position and count as well as spelling.
std::vector<std::string> Names(const ZipListing& listing) {
  std::vector<std::string> names;
  for (const ZipRecord& record : listing.entries) names.push_back(record.name);
  return names;
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The path is put between single quotes for the shell and so must not contain one itself. Any exit
// status but 0 counts as a failure, including the shell's own when unzip is not installed.
bool UnzipTestPasses(const std::string& path) {
  return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// No test built on this fixture arms a failure in faults_; it serves as the file-function table
// and counts the streams still open after the rebuild.
class ArchiveRebuildTest : public ::testing::Test {
 protected:
  // Rebuilds a.zip from the record and returns the temporary archive parsed.
  ZipListing Rebuild(const std::vector<NewEntry>& new_entries,
                     const std::vector<std::string>& excluded) {
    RecordCursor record(new_entries, excluded);
    // These checks are EXPECT and not ASSERT because a function that returns a value cannot use
    // ASSERT. After a failed rebuild the code therefore runs on, and reading a temporary archive
    // that does not exist throws, which also fails the test.
    EXPECT_EQ(RunRebuild(record.cursor(), flags_, faults_.table()), Outcome::kSuccess);
    // The rebuild must consume its record exactly. Stopping short or reading on would leave the
    // cursor in the wrong place for whoever reads the container next.
    EXPECT_EQ(record.cursor().Position(), record.record_end());
    EXPECT_EQ(faults_.open_streams(), 0);
    // An independent tool checks structure and CRCs first, so a mistake shared by the rebuild and
    // the test's own parser does not go unnoticed.
    EXPECT_TRUE(UnzipTestPasses("a.zip.updtmp"));
    return ParseZip(ReadHostBytes("a.zip.updtmp"));
  }

  TempFolder folder_;
  DialogFlags flags_;
  ZipFaultFunctions faults_;
};

// Every kind of old entry the game's archives may hold, and some they do not.
std::vector<FixtureEntry> VariedEntries() {
  // The order of the entries matters: the tests below compare names and level bits by position. An
  // entry added here needs its place in those lists and in the entry counts.
  std::vector<FixtureEntry> entries;
  const std::string text = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "line " + std::to_string(i * 7 % 13) + " of the text\n";
    return s;
  }();
  const std::string binary = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
  }();
  // The returned pointer is good only until the next call, since push_back may move the vector's
  // elements. Both callers that keep it finish their changes before anything else is added.
  auto add = [&](std::string name, const std::string& bytes, int method, int level) {
    FixtureEntry entry;
    entry.name = std::move(name);
    entry.bytes = bytes;
    entry.method = method;
    entry.level = level;
    entries.push_back(entry);
    return &entries.back();
  };
  FixtureEntry* with_extras = add("Data/Readme.TXT", text, 8, 6);
  // The local and the central header get different extra fields, so a rebuild that carried over
  // either one would show up in that header's size.
  with_extras->local_extra = ExtraField(0x5455, std::string("\x01\x00\x00\x00\x00", 5));
  with_extras->central_extra = ExtraField(0x7875, "\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00");
  with_extras->comment = "an entry comment";
  add("Stored.BIN", binary, 0, 0);
  add("levels/Fast.dat", text, 8, 1);
  add("levels/Mid.dat", text, 8, 2);
  add("levels/Max.dat", text, 8, 9);
  // Level 9 on a stored entry sets flag bit 1 although nothing is deflated. The rebuild must carry
  // the bit over as it is and not derive it from the method.
  add("stored-with-bit1.bin", binary, 0, 9);
  add("Empty.txt", "", 8, 6);
  add("\xC0\xC1\xC2\xA8.txt", text, 8, 6);  // "АБВЁ" in Windows-1251
  FixtureEntry* zero_date = add("zero-date.txt", text, 8, 6);
  zero_date->dos_date = 0;
  return entries;
}

// With an empty record nothing is added or dropped, so entry i of the rebuilt archive must come
// from entry i of the old one. The loop relies on that to compare them in pairs.
TEST_F(ArchiveRebuildTest, EmptyRecordCopiesEveryEntryRawUnderItsLowerCaseName) {
  WriteFixtureArchive("a.zip", VariedEntries(), "an archive comment");
  // Taken before the rebuild, so that the comparison afterwards proves the old archive was only
  // read.
  const std::string old_bytes = ReadHostBytes("a.zip");
  const ZipListing old_listing = ParseZip(old_bytes);
  const ZipListing rebuilt = Rebuild({}, {});

  EXPECT_EQ(ReadHostBytes("a.zip"), old_bytes);
  EXPECT_EQ(rebuilt.comment, "");
  // The last letter of the Cyrillic name goes from A8 to B8, while the three before it move up by
  // 0x20 (C0 to E0). Adding a fixed offset to every capital would get it wrong.
  const std::vector<std::string> expected_names = {
      "data/readme.txt", "stored.bin",           "levels/fast.dat",
      "levels/mid.dat",  "levels/max.dat",       "stored-with-bit1.bin",
      "empty.txt",       "\xE0\xE1\xE2\xB8.txt", "zero-date.txt"};
  // Must stop the test on a mismatch: the loop below indexes the old listing with the rebuilt
  // listing's positions.
  ASSERT_EQ(Names(rebuilt), expected_names);
  for (std::size_t i = 0; i < rebuilt.entries.size(); ++i) {
    const ZipRecord& old_entry = old_listing.entries[i];
    const ZipRecord& entry = rebuilt.entries[i];
    SCOPED_TRACE(entry.name);
    // Identical compressed bytes show that the data was copied raw. Unpacking and deflating again
    // could give the same contents in a different stream.
    EXPECT_EQ(entry.compressed, old_entry.compressed);
    EXPECT_EQ(entry.method, old_entry.method);
    // Only the level bits, 1 and 2, survive. The entry deflated at level 1 keeps its 6, and any
    // other flag bit is cleared.
    EXPECT_EQ(entry.flag, old_entry.flag & 6);
    EXPECT_EQ(entry.crc, old_entry.crc);
    EXPECT_EQ(entry.compressed_size, old_entry.compressed_size);
    EXPECT_EQ(entry.uncompressed_size, old_entry.uncompressed_size);
    EXPECT_EQ(entry.dos_date, old_entry.dos_date == 0 ? kZeroCalendarDate : old_entry.dos_date);
    EXPECT_EQ(entry.internal_fa, 0);
    EXPECT_EQ(entry.external_fa, 0u);
    EXPECT_EQ(entry.local_extra_size, 0u);
    EXPECT_EQ(entry.central_extra_size, 0u);
    EXPECT_EQ(entry.comment, "");
    EXPECT_EQ(entry.local_name, entry.name);
    EXPECT_EQ(Unpack(entry), Unpack(old_entry));
  }
}

TEST_F(ArchiveRebuildTest, FixtureCoversEveryLevelBitPairAndTheUnusualFields) {
  // Guards the test above: it only proves something if the old archive really
  // holds all four level-bit pairs, a zero date, extras and comments.
  WriteFixtureArchive("a.zip", VariedEntries(), "an archive comment");
  const ZipListing old_listing = ParseZip(ReadHostBytes("a.zip"));
  std::vector<int> bits;
  bool zero_date = false, extras = false, comment = false, attributes = false;
  for (const ZipRecord& record : old_listing.entries) {
    bits.push_back(record.LevelBits());
    zero_date = zero_date || record.dos_date == 0;
    extras = extras || (record.local_extra_size > 0 && record.central_extra_size > 0);
    comment = comment || !record.comment.empty();
    attributes = attributes || record.external_fa != 0;
  }
  // In the order of VariedEntries: level 1 gives 6, level 2 gives 4, level 9 gives 2 (once
  // deflated, once stored), and the others give 0.
  EXPECT_EQ(bits, (std::vector<int>{0, 0, 6, 4, 2, 2, 0, 0, 0}));
  EXPECT_TRUE(zero_date && extras && comment && attributes);
  EXPECT_EQ(old_listing.comment, "an archive comment");
}

TEST_F(ArchiveRebuildTest, NewEntriesAreDeflatedAtLevelNineWithoutDateOrAttributes) {
  WriteFixtureArchive("a.zip", PlainEntries({"old.txt"}));
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "new entry bytes " + std::to_string(i % 97) + "\n";
  // The backslash name must come back as written: names from the record are used unchanged, unlike
  // those of old entries.
  const ZipListing rebuilt = Rebuild({{"n\\big.txt", big}, {"empty", ""}}, {});

  ASSERT_EQ(Names(rebuilt), (std::vector<std::string>{"n\\big.txt", "empty", "old.txt"}));
  for (int i = 0; i < 2; ++i) {
    const ZipRecord& entry = rebuilt.entries[i];
    // The conditional yields a temporary string, a copy of big or an empty one. Binding it to a
    // const reference keeps it alive until the end of the iteration.
    const std::string& bytes = i == 0 ? big : std::string();
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.method, 8);
    EXPECT_EQ(entry.flag, 2);  // level 9
    // A new entry's date stays a plain 0, whereas an old entry with a zero date comes out as
    // kZeroCalendarDate.
    EXPECT_EQ(entry.dos_date, 0u);
    // No attributes are passed; minizip itself marks an entry that zlib
    // judged to be text while deflating it (internal attribute 1).
    EXPECT_EQ(entry.internal_fa, i == 0 ? 1 : 0);
    EXPECT_EQ(entry.external_fa, 0u);
    EXPECT_EQ(entry.local_extra_size + entry.central_extra_size, 0u);
    EXPECT_EQ(entry.comment, "");
    EXPECT_EQ(entry.uncompressed_size, bytes.size());
    // Unpacking alone would accept any level; comparing with a level 9 stream pins down the
    // compression itself.
    EXPECT_EQ(entry.compressed, RawDeflate(bytes, 9));
    EXPECT_EQ(Unpack(entry), bytes);
  }
}

// Which old entries survive, and in what order, for a record's names.
struct SelectionCase {
  // Also becomes the name of the test instance, so it must be unique and hold only letters, digits
  // and underscores.
  const char* label;
  std::vector<std::string> old_names;
  std::vector<std::string> new_names;
  std::vector<std::string> excluded;
  // The rebuilt archive's names, each with the content it must hold: "new:"
  // for the record's bytes, "old:" for the old entry's.
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.label; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ArchiveRebuildTest.
class ArchiveSelectionTest : public ArchiveRebuildTest,
                             public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ArchiveSelectionTest, KeepsExactlyTheOldEntriesNoNameExcludes) {
  const SelectionCase& c = GetParam();
  WriteFixtureArchive("a.zip", PlainEntries(c.old_names));
  std::vector<NewEntry> new_entries;
  for (std::size_t i = 0; i < c.new_names.size(); ++i) {
    // Numbering the contents gives two new entries of one name different bytes, "new 0" and "new
    // 1".
    new_entries.push_back({c.new_names[i], "new " + std::to_string(i)});
  }
  const ZipListing rebuilt = Rebuild(new_entries, c.excluded);

  // Label each entry by the content it holds: a new entry's bytes, or the
  // content of the old entry it was copied from.
  std::vector<std::string> described;
  for (const ZipRecord& record : rebuilt.entries) {
    const std::string content = Unpack(record);
    // Stays in place when the content matches no known source, and no expected list contains it,
    // so such an entry fails the comparison.
    std::string label = "?:";
    for (const NewEntry& entry : new_entries) {
      if (entry.name == record.name && entry.bytes == content) label = "new:";
    }
    for (const std::string& old_name : c.old_names) {
      if (Content(old_name) == content) label = "old:";
    }
    described.push_back(label + record.name);
  }
  EXPECT_EQ(described, c.expected);
}

// An old name is lower-cased first and then compared whole, byte for byte, with the excluded and
// the new names as they stand. Old "Read.Me" becomes "read.me", so excluding "Read.Me" leaves it
// in, while excluding "dir\read.me" drops "Dir\Read.Me". Survivors follow the new entries in their
// old order.
INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveSelectionTest,
    ::testing::Values(
        SelectionCase{"Nothing", {"a", "b"}, {}, {}, {"old:a", "old:b"}},
        SelectionCase{"ExcludedNameDropsItsEntry", {"a", "b", "c"}, {}, {"b"}, {"old:a", "old:c"}},
        SelectionCase{"ExcludedNameWithoutEntry", {"a", "b"}, {}, {"zzz"}, {"old:a", "old:b"}},
        SelectionCase{"DuplicateExcludedNames", {"a", "b"}, {}, {"b", "b"}, {"old:a"}},
        SelectionCase{"NewEntryReplacesOld",
                      {"a", "b", "c"},
                      {"b", "n"},
                      {},
                      {"new:b", "new:n", "old:a", "old:c"}},
        SelectionCase{"ExcludedLowerCaseMatchesUpperCaseOld",
                      {"Dir\\Read.Me", "x"},
                      {},
                      {"dir\\read.me"},
                      {"old:x"}},
        SelectionCase{
            "UpperCaseExcludedNeverMatches", {"Read.Me"}, {}, {"Read.Me"}, {"old:read.me"}},
        SelectionCase{"UpperCaseNewEntryStandsBesideOld",
                      {"Read.Me"},
                      {"Read.Me"},
                      {},
                      {"new:Read.Me", "old:read.me"}},
        SelectionCase{"TwoNewEntriesOfOneName", {"a"}, {"x", "x"}, {}, {"new:x", "new:x", "old:a"}},
        SelectionCase{
            "PrefixesAreDistinctNames", {"ab", "a", "abc"}, {}, {"ab"}, {"old:a", "old:abc"}},
        SelectionCase{
            "CyrillicLowerCaseMatches", {"\xC0\xC1.txt", "b"}, {}, {"\xE0\xE1.txt"}, {"old:b"}},
        SelectionCase{"CyrillicUpperCaseNeverMatches",
                      {"\xC0\xC1.txt"},
                      {},
                      {"\xC0\xC1.txt"},
                      {"old:\xE0\xE1.txt"}},
        SelectionCase{"HighBytesAmongAscii",
                      {"\xFF", "a", "\x85", "z", "\xE0", "\x01"},
                      {"\xE0"},
                      {"\x01", "\xFF"},
                      {"new:\xE0", "old:a", "old:\x85", "old:z"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.label; });

TEST_F(ArchiveRebuildTest, NamesOf256And300BytesAreReadWholeAndLowerCased) {
  const std::string name256 = LongName("Long\\", 256);
  const std::string name300 = LongName("Longer\\", 300);
  const std::string name400 = LongName("Longest\\", 400);
  WriteFixtureArchive("a.zip", PlainEntries({name256, name300, name400}));
  // Excluding the longest name shows that it is read to its end: a name cut short would match
  // nothing and leave three entries instead of two.
  std::string lower400 = name400;
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7F can have.
  for (char& c : lower400) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const ZipListing rebuilt = Rebuild({}, {lower400});

  ASSERT_EQ(rebuilt.entries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    std::string expected = i == 0 ? name256 : name300;
    // The content was made from the name before lower-casing, so the original spelling is needed
    // to check it.
    const std::string original = expected;
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(rebuilt.entries[i].name, expected);
    EXPECT_EQ(Unpack(rebuilt.entries[i]), Content(original));
  }
}

TEST_F(ArchiveRebuildTest, OldArchiveWithoutEntriesYieldsJustTheNewOnes) {
  WriteHostFile("a.zip", EmptyArchiveBytes("a self-extractor stub"));
  // The excluded name matches nothing here but must still be read, or the cursor check in Rebuild
  // fails.
  const ZipListing rebuilt = Rebuild({{"n", "hi"}}, {"o"});
  ASSERT_EQ(Names(rebuilt), (std::vector<std::string>{"n"}));
  EXPECT_EQ(Unpack(rebuilt.entries[0]), "hi");
}

TEST_F(ArchiveRebuildTest, EntriesWithDataDescriptorsFromInfoZipAreCopiedWhole) {
  // Info-ZIP writing to a pipe cannot seek back, so it puts CRC and sizes in
  // a descriptor after the data (flag bit 3) and stores Unix extra fields.
  WriteHostFile("Streamed.TXT", std::string(3000, 'x') + "tail");
  // The cat makes the output a real pipe. Redirected straight to a file, zip could seek back and
  // fill in the local header, and no descriptor would be written.
  ASSERT_EQ(std::system("zip -q -fz- -9 - Streamed.TXT | cat > a.zip"), 0);
  const ZipRecord old_entry = ParseZip(ReadHostBytes("a.zip")).entries.at(0);
  // This and the next check make sure the installed zip really produced a descriptor and extra
  // fields; without them the test would prove nothing.
  ASSERT_NE(old_entry.flag & 8, 0);
  ASSERT_GT(old_entry.local_extra_size, 0u);

  const ZipListing rebuilt = Rebuild({}, {});
  ASSERT_EQ(Names(rebuilt), (std::vector<std::string>{"streamed.txt"}));
  const ZipRecord& entry = rebuilt.entries[0];
  // The descriptor bit must go, since CRC and sizes are known when the entry is copied: a flag of
  // 10 (8 + 2) becomes 2.
  EXPECT_EQ(entry.flag, old_entry.flag & 6);
  EXPECT_EQ(entry.compressed, old_entry.compressed);
  EXPECT_EQ(entry.crc, old_entry.crc);
  EXPECT_EQ(Unpack(entry), std::string(3000, 'x') + "tail");
}

TEST_F(ArchiveRebuildTest, InfoZipArchiveWithFoldersAndStoredEntries) {
  WriteHostFile("src/Maps/Level1.MAP", std::string(5000, 'm'));
  WriteHostFile("src/Maps/Old.map", "old map");
  WriteHostFile("src/readme.txt", "read me");
  // The second command replaces readme.txt in the existing archive with a stored copy, so one
  // archive holds a folder, deflated entries and a stored entry.
  ASSERT_EQ(
      std::system("cd src && zip -q ../a.zip Maps/ Maps/Level1.MAP Maps/Old.map readme.txt && "
                  "zip -q -0 ../a.zip "
                  "readme.txt"),
      0);
  const ZipListing old_listing = ParseZip(ReadHostBytes("a.zip"));
  ASSERT_EQ(Names(old_listing),
            (std::vector<std::string>{"Maps/", "Maps/Level1.MAP", "Maps/Old.map", "readme.txt"}));
  ASSERT_EQ(old_listing.entries[3].method, 0);

  // The excluded name is given in lower case because it has to match "Maps/Old.map" after
  // lower-casing.
  const ZipListing rebuilt = Rebuild({{"maps/level2.map", "second level"}}, {"maps/old.map"});
  EXPECT_EQ(Names(rebuilt), (std::vector<std::string>{"maps/level2.map", "maps/", "maps/level1.map",
                                                      "readme.txt"}));
  ASSERT_EQ(std::system("unzip -p a.zip.updtmp maps/level1.map > level1.out && "
                        "unzip -p a.zip.updtmp readme.txt > readme.out"),
            0);
  EXPECT_EQ(ReadHostBytes("level1.out"), std::string(5000, 'm'));
  EXPECT_EQ(ReadHostBytes("readme.out"), "read me");
  for (const ZipRecord& entry : rebuilt.entries) {
    EXPECT_EQ(entry.external_fa, 0u) << entry.name;
    EXPECT_EQ(entry.local_extra_size + entry.central_extra_size, 0u) << entry.name;
  }
}

TEST_F(ArchiveRebuildTest, InfoZipReadsTheRebuiltArchiveAsWritten) {
  WriteFixtureArchive("a.zip", VariedEntries(), "an archive comment");
  Rebuild({{"new.txt", "fresh"}}, {"levels/mid.dat"});
  ASSERT_EQ(std::system("zipinfo -v a.zip.updtmp > listing.txt 2>&1"), 0);
  const std::string listing = ReadHostBytes("listing.txt");
  EXPECT_NE(listing.find("There is no zipfile comment."), std::string::npos);
  // Nine old entries, less the excluded one, plus the new one make 9. The next check counts the
  // same label with any length, so together they show that no entry has an extra field.
  EXPECT_EQ(Occurrences(listing, "length of extra field:                          0 bytes"), 9);
  EXPECT_EQ(Occurrences(listing, "length of extra field:"), 9);
  EXPECT_EQ(Occurrences(listing, "There is no file comment."), 9);
  EXPECT_NE(listing.find("central directory contains 9 entries"), std::string::npos);
  EXPECT_NE(listing.find("compression sub-type (deflation):               maximum"),
            std::string::npos);
  EXPECT_NE(listing.find("  stored-with-bit1.bin"), std::string::npos);
  EXPECT_EQ(listing.find("levels/mid.dat"), std::string::npos);
  ASSERT_EQ(std::system("unzip -p a.zip.updtmp new.txt > new.out"), 0);
  EXPECT_EQ(ReadHostBytes("new.out"), "fresh");
}

TEST_F(ArchiveRebuildTest, AnOldTemporaryOfTheSameNameIsReplacedWhole) {
  WriteFixtureArchive("a.zip", PlainEntries({"a"}));
  // Far longer than the rebuilt archive, so opening the file without truncating it would leave a
  // tail of old bytes behind the new end record.
  WriteHostFile("a.zip.updtmp", std::string(100000, 'z'));
  const ZipListing rebuilt = Rebuild({}, {});  // parses only when no stale byte is left
  EXPECT_EQ(Names(rebuilt), (std::vector<std::string>{"a"}));
}

TEST_F(ArchiveRebuildTest, CursorStopsJustPastTheExcludedNames) {
  WriteFixtureArchive("a.zip", PlainEntries({"a"}));
  RecordCursor record({{"n", "hi"}, {"m", ""}}, {"x", "y"});
  // Called directly and without a fault table, so this run goes through RunRebuild's default way
  // of reaching the files.
  ASSERT_EQ(RunRebuild(record.cursor(), flags_), Outcome::kSuccess);
  EXPECT_EQ(record.cursor().Position(), record.record_end());
  // What follows is the worker's: the ends of the archive and removal lists.
  EXPECT_EQ(record.cursor().ReadString(), "");
  EXPECT_EQ(record.cursor().ReadString(), "");
  // Nothing is left once the two lists are read, so the rebuild neither took bytes of theirs nor
  // left any of its own.
  EXPECT_EQ(record.cursor().Position(), record.cursor().Length());
}

}  // namespace
}  // namespace patcher::testing
