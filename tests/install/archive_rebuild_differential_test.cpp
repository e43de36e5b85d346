// The fast rebuild against the reference done wholly through minizip: over
// fixture archives, the fuzz corpus and archives written by Info-ZIP and
// 7-Zip, both must end the same way and, when they succeed, write the same
// bytes. The fast rebuild runs four ways: through minizip's file functions,
// through the POSIX file system (copy_file_range), with the new entries
// compressed ahead, and into a file that cannot overwrite what it wrote.
// Both lower-case kept names as Windows-1251 except the names that are not
// Windows-1251 text (flagged UTF-8, with a Unicode path field, unmarked
// UTF-8, bytes Windows-1251 text never holds), which both keep as stored
// with their UTF-8 flag and Unicode path field: those names, and only they,
// come out as they did not before (KeptNamesAndTheirMarks, and the UTF-8
// name in ArchivesOfOtherTools).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/archive_rebuild.h"
#include "install/archive_rebuild_library.h"
#include "install/entry_precompression.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/console/posix_file_system.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;
using patchpack::NewEntry;

// One archive record: what replaces and what drops old entries.
struct Record {
  const char* name;
  std::vector<NewEntry> new_entries;
  std::vector<std::string> excluded;
};

std::string TextBytes(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i * 7919 % 1000) + " of a text entry\n";
  }
  text.resize(size);
  return text;
}

// New entries one after the other of every size and kind, so that whatever
// deflates them (one zlib state reset between entries, in the writer or in
// the pool's batches) starts each one anew: empty after text, text after
// noise, entries of a batch's bytes alone.
std::vector<NewEntry> EntriesOfManySizes() {
  std::vector<NewEntry> entries;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string name = "many/" + std::to_string(i);
    switch (i % 6) {
      case 0:
        entries.push_back({name, ""});
        break;
      case 1:
        entries.push_back({name, "x"});
        break;
      case 2:
        entries.push_back({name, TextBytes(37 + i)});
        break;
      case 3:
        entries.push_back({name, NoiseBytes(300 + i, static_cast<unsigned>(i))});
        break;
      case 4:
        entries.push_back({name, TextBytes(4000 + i)});
        break;
      default:
        entries.push_back({name, NoiseBytes(20000 + i, static_cast<unsigned>(i))});
        break;
    }
    if (i % 20 == 10) entries.push_back({name + ".big", TextBytes(70000 + i)});
  }
  return entries;
}

const std::vector<Record>& Records() {
  static const std::vector<Record> records = {
      {"KeepEverything", {}, {}},
      {"Edit",
       {{"n.txt", TextBytes(5000)},
        {"noise.bin", NoiseBytes(3000, 5)},
        {"empty", ""},
        {"first.bin", "replaces the first entry"}},
       {"b.txt", "second.txt", "\xF2\xE5\xF1\xF2.txt", "drop.txt", "-", "not there"}},
      {"ManySizes", EntriesOfManySizes(), {"a.txt"}},
  };
  return records;
}

// A new entry larger than what is deflated in one piece of memory.
const Record& LargeNewEntryRecord() {
  static const Record record = {"LargeNewEntry",
                                {{"large.txt", TextBytes(5u << 20) + NoiseBytes(700000, 9)},
                                 {"after", "x"},
                                 {"noise.bin", NoiseBytes((4u << 20) + 1, 3)},
                                 {"text.txt", TextBytes(1000)},
                                 {"empty", ""}},
                                {"a.txt"}};
  return record;
}

enum class Way { kLibrary, kFastTable, kFastFileSystem, kFastPrecompressed, kFastNoOverwrite };

// A written file that can only append (no WriteAt), as some file systems'.
class AppendOnlyFile : public WritableFile {
 public:
  explicit AppendOnlyFile(std::unique_ptr<WritableFile> base) : base_(std::move(base)) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    return base_->Write(data, size);
  }
  bool Close() override { return base_->Close(); }

 private:
  std::unique_ptr<WritableFile> base_;
};

class AppendOnlyFileSystem : public PosixFileSystem {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    std::unique_ptr<WritableFile> file = PosixFileSystem::CreateFile(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<AppendOnlyFile>(std::move(file));
  }
};

const char* WayName(Way way) {
  switch (way) {
    case Way::kLibrary:
      return "library";
    case Way::kFastTable:
      return "fast, file functions";
    case Way::kFastFileSystem:
      return "fast, file system";
    case Way::kFastPrecompressed:
      return "fast, precompressed";
    case Way::kFastNoOverwrite:
      return "fast, file without WriteAt";
  }
  return "?";
}

struct Result {
  Outcome outcome;
  std::string temp;  // the temporary archive after a success
};

// Rebuilds `old_bytes` (as a.zip in the current folder) with `record` the way
// `way` says.
Result Rebuild(Way way, const std::string& old_bytes, const Record& record) {
  WriteHostFile("a.zip", old_bytes);
  std::remove("a.zip.updtmp");
  RecordCursor cursor(record.new_entries, record.excluded);
  DialogFlags flags;
  PosixFileSystem files;
  AppendOnlyFileSystem append_only_files;
  std::unique_ptr<EntryPrecompressor> precompressor;
  ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, TestMessages()};
  if (way == Way::kFastFileSystem || way == Way::kFastPrecompressed) {
    env.files = &files;
    env.file_functions = files.ZipFileFunctions();
  }
  if (way == Way::kFastNoOverwrite) {
    env.files = &append_only_files;
    env.file_functions = append_only_files.ZipFileFunctions();
  }
  if (way == Way::kFastPrecompressed) {
    const ByteView contents = cursor.cursor().Contents();
    precompressor = StartPrecompression(contents.data, contents.size);
    env.precompressed = precompressor.get();
  }
  Result result;
  result.outcome = CatchOutcome([&] {
    if (way == Way::kLibrary) {
      RebuildArchiveWithLibrary("a.zip", cursor.cursor(), env);
    } else {
      RebuildArchive("a.zip", cursor.cursor(), env);
    }
  });
  if (result.outcome == Outcome::kSuccess) {
    result.temp = ReadHostBytes("a.zip.updtmp");
    EXPECT_EQ(cursor.cursor().Position(), cursor.record_end());
  }
  std::remove("a.zip.updtmp");
  EXPECT_EQ(ReadHostBytes("a.zip"), old_bytes) << WayName(way) << " changed the old archive";
  return result;
}

// Both ways agree on every record; returns how many runs succeeded.
int ExpectSameResults(const std::string& what, const std::string& old_bytes,
                      const std::vector<Record>& records) {
  int successes = 0;
  for (const Record& record : records) {
    SCOPED_TRACE(what + " with record " + record.name);
    const Result reference = Rebuild(Way::kLibrary, old_bytes, record);
    for (Way way :
         {Way::kFastTable, Way::kFastFileSystem, Way::kFastPrecompressed, Way::kFastNoOverwrite}) {
      SCOPED_TRACE(WayName(way));
      const Result fast = Rebuild(way, old_bytes, record);
      EXPECT_EQ(fast.outcome, reference.outcome);
      if (fast.outcome == Outcome::kSuccess && reference.outcome == Outcome::kSuccess) {
        EXPECT_TRUE(fast.temp == reference.temp)
            << fast.temp.size() << " bytes against the reference's " << reference.temp.size();
        ++successes;
      }
    }
  }
  return successes;
}

FixtureEntry Entry(const std::string& name, const std::string& bytes, int method = 8,
                   int level = 6) {
  FixtureEntry entry;
  entry.name = name;
  entry.bytes = bytes;
  entry.method = method;
  entry.level = level;
  return entry;
}

std::string FixtureBytes(const std::vector<FixtureEntry>& entries,
                         const std::string& comment = "") {
  WriteFixtureArchive("fixture.zip", entries, comment);
  const std::string bytes = ReadHostBytes("fixture.zip");
  std::remove("fixture.zip");
  return bytes;
}

struct Input {
  std::string name;
  std::string bytes;
};

std::vector<Input> FixtureInputs() {
  std::vector<Input> inputs;
  inputs.push_back({"three entries", ThreeEntryArchive("three.zip")});
  std::remove("three.zip");

  std::vector<FixtureEntry> levels;
  for (int level : {1, 2, 6, 9}) {
    levels.push_back(Entry("Deflated" + std::to_string(level) + ".TXT", TextBytes(4000), 8, level));
    levels.push_back(Entry("stored" + std::to_string(level), NoiseBytes(900, level), 0, level));
  }
  inputs.push_back({"every level, stored and deflated", FixtureBytes(levels, "old comment")});

  std::vector<FixtureEntry> unusual = {Entry("a.txt", "plain")};
  unusual.push_back(Entry("\xD2\xE5\xF1\xF2.txt", "Cyrillic name"));
  unusual.push_back(Entry(LongName("long/", 300), "a name of 300 bytes"));
  unusual.push_back(Entry(LongName("edge/", 256), "a name of 256 bytes", 0));
  FixtureEntry zero_date = Entry("zero-date.bin", NoiseBytes(100, 3), 0);
  zero_date.dos_date = 0;
  unusual.push_back(zero_date);
  FixtureEntry extras = Entry("extras.txt", TextBytes(300));
  extras.local_extra = ExtraField(0x5455, std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08", 9));
  extras.central_extra =
      ExtraField(0x7875, std::string("\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 11));
  extras.comment = "an entry comment";
  unusual.push_back(extras);
  unusual.push_back(Entry("empty-stored", "", 0));
  unusual.push_back(Entry("empty-deflated", ""));
  unusual.push_back(Entry("drop.txt", "dropped"));
  inputs.push_back({"unusual names, dates, extra fields, comments", FixtureBytes(unusual, "c")});

  inputs.push_back({"stored entry over several copy blocks",
                    FixtureBytes({Entry("big.bin", NoiseBytes(9u << 20, 4), 0),
                                  Entry("small.txt", "after the big one")})});

  // Archives without entries: an end record alone, with and without a
  // comment, and one behind a stub.
  inputs.push_back({"end record alone", EmptyArchiveBytes("")});
  inputs.push_back({"end record alone with a comment", EmptyArchiveBytes("", "just a comment")});
  inputs.push_back({"end record behind a stub", EmptyArchiveBytes("stub", "c")});

  // An archive behind a self-extractor's stub: minizip finds its entries
  // the stub's length further on.
  const std::string three = ThreeEntryArchive("three.zip");
  std::remove("three.zip");
  inputs.push_back({"behind a stub", std::string(777, 'S') + three});

  // Damaged and refused ones.
  std::string method = three;
  SetEntryMethod(method, 1, 12);
  inputs.push_back({"method 12", method});
  std::string oversized = three;
  SetEntryCompressedSize(oversized, 2, 0x7FFFFFFF);
  inputs.push_back({"size past the end", oversized});
  std::string encrypted = three;
  {
    const ZipListing listing = ParseZip(three);
    const ZipRecord& record = listing.entries[1];
    PutU16(encrypted, record.local_offset + 6, record.flag | 1);
    PutU16(encrypted, record.central_offset + 8, record.flag | 1);
  }
  inputs.push_back({"encrypted", encrypted});
  inputs.push_back({"cut short", three.substr(0, three.size() - 7)});
  inputs.push_back({"cut in the middle", three.substr(0, three.size() / 2)});
  inputs.push_back({"no archive", "not a zip archive at all"});
  inputs.push_back({"empty file", ""});
  return inputs;
}

TEST(ArchiveRebuildDifferential, FixtureArchives) {
  TempFolder folder;
  int successes = 0;
  for (const Input& input : FixtureInputs()) {
    successes += ExpectSameResults(input.name, input.bytes, Records());
  }
  EXPECT_GT(successes, 20);
}

TEST(ArchiveRebuildDifferential, LargeNewEntryIsStreamedToTheSameBytes) {
  TempFolder folder;
  const std::string old_bytes = FixtureBytes({Entry("a.txt", "replaced"), Entry("b.txt", "kept")});
  EXPECT_EQ(ExpectSameResults("two entries", old_bytes, {LargeNewEntryRecord()}), 4);
}

// Every kind of name the rebuild keeps as stored beside ones it lower-cases,
// each kept one with the marks it carries along, dropped by its stored name
// or left by its name lower-cased as Windows-1251.
TEST(ArchiveRebuildDifferential, KeptNamesAndTheirMarks) {
  TempFolder folder;
  const std::string utf8 = "Textures/\xD0\x94\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2/\xD0\x94.dds";
  const std::string cp866 = "Textures/\x84\xA5\xE0\xA5\xA2/\x84.dds";
  const std::string unicode_path_body = std::string("\x01\x12\x34\x56\x78", 5) + utf8;
  const std::string times = ExtraField(0x5455, std::string("\x01\x00\x00\x00\x00", 5));
  std::vector<FixtureEntry> entries;
  const auto add = [&](const std::string& name, std::uint16_t flag, const std::string& extra,
                       int method) {
    FixtureEntry entry = Entry(name, TextBytes(700 + 10 * entries.size()), method);
    entry.flag = flag;
    entry.local_extra = extra;
    entry.central_extra = extra;
    entries.push_back(entry);
  };
  add("Plain/Name.TXT", 0x0800, times, 8);
  add("\xC4\xF3\xE1.TXT", 0, times, 0);
  add(utf8, 0x0800, times, 8);
  add(utf8 + ".field", 0, times + ExtraField(0x7075, unicode_path_body), 0);
  add(cp866, 0, ExtraField(0x7075, unicode_path_body) + times, 8);
  add(utf8 + ".bare", 0, "", 8);
  add("\xD2\xE5\x98.txt", 0, "", 0);
  add("\xC4\x01.txt", 0, "", 8);
  std::string lowered_cp866 = cp866;
  LowerCaseCp1251(lowered_cp866.data());
  const std::vector<Record> records = {
      {"KeepEverything", {}, {}},
      {"ExcludeKeptNames", {{"n.txt", "new"}}, {utf8, lowered_cp866, "\xD2\xE5\x98.txt"}},
  };
  EXPECT_EQ(ExpectSameResults("kept names", FixtureBytes(entries), records), 8);
}

// Around minizip's 16-bit entry count: at 65,535 entries it marks the count
// as "see the 64-bit record" without writing one, beyond it writes the 64-bit
// end record and locator. (minizip cannot read back an archive of more than
// 65,535 entries, so those are only written here.)
TEST(ArchiveRebuildDifferential, ArchivesWithTheMostEntries) {
  TempFolder folder;
  std::vector<FixtureEntry> entries;
  for (std::size_t i = 0; i < 65534; ++i) {
    entries.push_back(Entry("e" + std::to_string(i), std::to_string(i), 0));
  }
  const std::vector<Record> records = {
      {"To65535", {{"new.txt", "one more"}}, {}},
      {"To65537", {{"n1", "1"}, {"n2", "2"}, {"n3", "3"}}, {}},
  };
  EXPECT_EQ(ExpectSameResults("65,534 entries", FixtureBytes(entries), records), 8);
}

// Deliberately stricter than Debian's minizip: an entry whose uncompressed
// size reads as 0xFFFFFFFF needs 64-bit fields. That minizip writes it with
// a 64-bit central header and no sizes in the local header (an archive no
// reader accepts); the fast rebuild refuses it with MsgWriteError, as the
// minizip of the Windows programs does.
TEST(ArchiveRebuildDifferential, UnrecordableUncompressedSizeIsAWriteError) {
  TempFolder folder;
  std::string bytes = ThreeEntryArchive("three.zip");
  std::remove("three.zip");
  const ZipRecord record = ParseZip(bytes).entries[1];
  PutU32(bytes, record.local_offset + 22, 0xFFFFFFFF);
  PutU32(bytes, record.central_offset + 24, 0xFFFFFFFF);
  for (Way way : {Way::kFastTable, Way::kFastFileSystem}) {
    SCOPED_TRACE(WayName(way));
    EXPECT_EQ(Rebuild(way, bytes, Records()[0]).outcome, Outcome::kWriteError);
  }
  const Result reference = Rebuild(Way::kLibrary, bytes, Records()[0]);
  if (reference.outcome == Outcome::kSuccess) {
    EXPECT_THROW(ParseZip(reference.temp), std::runtime_error);
  } else {
    EXPECT_EQ(reference.outcome, Outcome::kWriteError);
  }
}

TEST(ArchiveRebuildDifferential, FuzzCorpus) {
  const fs::path corpus = fs::path(PATCHER_SOURCE_DIR) / "tests/fuzz/corpus/rebuild";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::vector<Input> inputs;
  for (const fs::directory_entry& file : fs::directory_iterator(corpus)) {
    inputs.push_back({file.path().filename().string(), ReadHostBytes(file.path().string())});
  }
  ASSERT_FALSE(inputs.empty());
  TempFolder folder;
  int successes = 0;
  for (const Input& input : inputs)
    successes += ExpectSameResults(input.name, input.bytes, Records());
  EXPECT_GT(successes, 0);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Archives as Info-ZIP and 7-Zip write them: extra fields (times, Unix ids),
// data descriptors when streaming to a pipe, 64-bit records when streaming
// from standard input, entry and archive comments.
TEST(ArchiveRebuildDifferential, ArchivesOfOtherTools) {
  if (!Shell("zip -v >/dev/null 2>&1")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  TempFolder folder;
  WriteHostFile("src/a.txt", TextBytes(20000));
  WriteHostFile("src/b.txt", "small\n");
  WriteHostFile("src/noise.bin", NoiseBytes(50000, 7));
  WriteHostFile("src/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "named in UTF-8\n");
  WriteHostFile("src/" + LongName("", 200) + ".txt", "long name\n");
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"default", "cd src && zip -q -r ../out.zip ."},
      {"stored", "cd src && zip -q -0 -r ../out.zip ."},
      {"no extra fields, level 1", "cd src && zip -q -X -1 -r ../out.zip ."},
      {"data descriptors (to a pipe)", "cd src && zip -q -r - . | cat > ../out.zip"},
      {"from standard input, 32-bit", "cat src/a.txt | zip -q -fz- - - | cat > out.zip"},
      {"from standard input, 64-bit", "cat src/a.txt | zip -q - - | cat > out.zip"},
      {"comments",
       "cd src && zip -q -r ../out.zip . && printf 'archive comment\\n' | zip -q -z ../out.zip && "
       "printf 'one\\ntwo\\nthree\\nfour\\nfive\\n' | zip -q -c ../out.zip a.txt b.txt"},
      {"7-Zip", "cd src && 7z a -tzip -bso0 -bsp0 ../out.zip . >/dev/null"},
  };
  int successes = 0;
  for (const auto& [name, command] : commands) {
    std::remove("out.zip");
    if (name == "7-Zip" && !Shell("7z >/dev/null 2>&1")) continue;
    ASSERT_TRUE(Shell(command)) << command;
    successes += ExpectSameResults(name, ReadHostBytes("out.zip"), Records());
  }
  EXPECT_GT(successes, 10);
}

}  // namespace
}  // namespace patcher::testing
