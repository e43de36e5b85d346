// Every call minizip makes through the file-function table fails in turn: the
// rebuild must end in the failure kind that matches the file and the call,
// with both archives closed and the old archive unchanged, and must never
// report success over a temporary archive that differs from a clean run's.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/zip_fault_functions.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"

// minizip keeps an entry's central header in a block that it frees only
// when the entry is finished: a write failure while it opens or closes an
// entry loses that block (some hundred bytes, once per failed rebuild). The
// leak is the library's; the sanitizer build is told to expect it here.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace patcher::testing {
namespace {

using patchpack::NewEntry;

const std::vector<NewEntry> kNewEntries = {{"new\\one.txt", std::string(70000, 'n') + "end"},
                                           {"empty", ""},
                                           {"stored.bin", "replaces the old one"}};
const std::vector<std::string> kExcluded = {"drop.txt"};

void WriteOldArchive() {
  std::vector<FixtureEntry> entries;
  const char* const names[] = {"Keep.TXT", "drop.txt", "Stored.BIN", "big.dat", "tail.txt"};
  for (const char* name : names) {
    FixtureEntry entry;
    entry.name = name;
    entry.bytes = std::string("old bytes of ") + name;
    if (entry.name == "Stored.BIN") entry.method = 0;
    if (entry.name == "big.dat") {
      for (int i = 0; i < 20000; ++i) entry.bytes += static_cast<char>(i * 7919 >> 3);
    }
    entries.push_back(entry);
  }
  WriteFixtureArchive("a.zip", entries, "old comment");
}

struct FaultRun {
  Outcome outcome;
  std::string temp;  // the temporary archive's bytes afterwards, if any
};

FaultRun RebuildWith(ZipFaultFunctions& faults) {
  RecordCursor record(kNewEntries, kExcluded);
  DialogFlags flags;
  FaultRun run{RunRebuild(record.cursor(), flags, faults.table()), ""};
  try {
    run.temp = ReadHostBytes("a.zip.updtmp");
  } catch (const std::exception&) {
  }
  std::remove("a.zip.updtmp");
  return run;
}

// What a fault of `call` on `file` must lead to: the old archive not read as
// it is, or the temporary archive not written as it should be. Closing the
// old archive cannot spoil anything, so its result does not count.
Outcome Expected(ZipCall call, const std::string& file) {
  if (file == "a.zip") {
    return call == ZipCall::kClose ? Outcome::kSuccess : Outcome::kUnknownFailure;
  }
  return Outcome::kWriteError;
}

class ArchiveRebuildFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteOldArchive();
    old_bytes_ = ReadHostBytes("a.zip");
    ZipFaultFunctions clean_faults;
    const FaultRun clean = RebuildWith(clean_faults);
    ASSERT_EQ(clean.outcome, Outcome::kSuccess);
    clean_ = clean.temp;
    clean_calls_ = clean_faults.calls();
  }

  TempFolder folder_;
  std::string old_bytes_;
  std::string clean_;
  std::vector<std::pair<ZipCall, std::string>> clean_calls_;
};

TEST_F(ArchiveRebuildFaultsTest, EveryFailingCallEndsInTheRightKindWithNothingLeftOpen) {
  std::map<ZipCall, int> seen;
  int checked = 0;
  for (const auto& [call, file] : clean_calls_) {
    const int nth = ++seen[call];
    SCOPED_TRACE(std::string(ZipCallName(call)) + " #" + std::to_string(nth) + " on " + file);
    ZipFaultFunctions faults;
    faults.FailNth(call, nth);
    const FaultRun run = RebuildWith(faults);
    EXPECT_EQ(faults.open_streams(), 0);
    EXPECT_EQ(ReadHostBytes("a.zip"), old_bytes_);
    if (run.outcome == Outcome::kSuccess) {
      EXPECT_EQ(run.temp, clean_);
    }
    EXPECT_EQ(run.outcome, Expected(call, file));
    ++checked;
  }
  // Opens, reads, writes, seeks, tells and closes of both archives all ran.
  EXPECT_GT(seen[ZipCall::kOpen], 2);
  EXPECT_GT(seen[ZipCall::kRead], 5);
  EXPECT_GT(seen[ZipCall::kWrite], 5);
  EXPECT_GT(seen[ZipCall::kSeek], 5);
  EXPECT_GT(checked, 0);
}

struct OpenCase {
  int nth;
  Outcome outcome;
  bool temp_created;
};

TEST_F(ArchiveRebuildFaultsTest, OpensFailInTurn) {
  // 1: the old archive is measured; 2: minizip opens it; 3: the temporary.
  for (const OpenCase& c :
       {OpenCase{1, Outcome::kUnknownFailure, false}, OpenCase{2, Outcome::kUnknownFailure, false},
        OpenCase{3, Outcome::kWriteError, false}}) {
    SCOPED_TRACE(c.nth);
    ZipFaultFunctions faults;
    faults.FailNth(ZipCall::kOpen, c.nth);
    RecordCursor record(kNewEntries, kExcluded);
    DialogFlags flags;
    EXPECT_EQ(RunRebuild(record.cursor(), flags, faults.table()), c.outcome);
    EXPECT_EQ(faults.open_streams(), 0);
    EXPECT_EQ(faults.Count(ZipCall::kOpen), c.nth);
    for (const auto& [name, mode] : faults.opened()) EXPECT_EQ(name, "a.zip");
    EXPECT_THROW(ReadHostBytes("a.zip.updtmp"), std::runtime_error);
    // Nothing of the record was read.
    EXPECT_EQ(record.cursor().Position(), record.record_start());
  }
}

TEST_F(ArchiveRebuildFaultsTest, DiskFullFromAnyWriteOnIsAWriteError) {
  const int writes = [&] {
    int count = 0;
    for (const auto& call : clean_calls_) count += call.first == ZipCall::kWrite;
    return count;
  }();
  for (int nth = 1; nth <= writes; nth += 7) {
    SCOPED_TRACE(nth);
    ZipFaultFunctions faults;
    faults.FailFrom(ZipCall::kWrite, nth);
    const FaultRun run = RebuildWith(faults);
    EXPECT_EQ(run.outcome, Outcome::kWriteError);
    EXPECT_EQ(faults.open_streams(), 0);
  }
}

TEST_F(ArchiveRebuildFaultsTest, OldArchiveIsOpenedForReadingAndTheTemporaryCreated) {
  ZipFaultFunctions faults;
  ASSERT_EQ(RebuildWith(faults).outcome, Outcome::kSuccess);
  const int read_existing = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING;
  const std::vector<std::pair<std::string, int>> expected = {
      {"a.zip", read_existing},
      {"a.zip", read_existing},
      {"a.zip.updtmp",
       ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_READ}};
  EXPECT_EQ(faults.opened(), expected);
}

TEST_F(ArchiveRebuildFaultsTest, ContainerEndingInsideARecordClosesBothArchives) {
  // The cursor fails inside the second new entry's bytes, after minizip has
  // opened that entry in the temporary archive.
  RecordCursor full(kNewEntries, kExcluded);
  const std::uint32_t inside_second =
      full.record_start() + static_cast<std::uint32_t>(kNewEntries[0].name.size()) + 1 + 4 +
      static_cast<std::uint32_t>(kNewEntries[0].bytes.size()) + 3;
  RecordCursor record(kNewEntries, kExcluded, inside_second);
  ZipFaultFunctions faults;
  DialogFlags flags;
  EXPECT_EQ(RunRebuild(record.cursor(), flags, faults.table()), Outcome::kUnknownFailure);
  EXPECT_EQ(faults.open_streams(), 0);
  EXPECT_EQ(ReadHostBytes("a.zip"), old_bytes_);
}

}  // namespace
}  // namespace patcher::testing
