// The cancel request at the rebuild's polling points: before each new entry
// and before each old entry, also one that is then dropped. A cancel ends the
// rebuild quietly with both archives closed; what the temporary archive holds
// by then shows exactly which polling point noticed it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/archive_zip_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_fault_functions.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

using patchpack::NewEntry;

// Each new entry's stream is larger than the block in which the writer
// gathers small writes, so it reaches the file while its entry is written:
// the write hooks below see every entry.
const std::vector<NewEntry> kNewEntries = {{"n1", NoiseBytes(ZipWriter::kPendingBlock + 1000, 1)},
                                           {"n2", NoiseBytes(ZipWriter::kPendingBlock + 2000, 2)},
                                           {"n3", NoiseBytes(ZipWriter::kPendingBlock + 3000, 3)}};
const std::vector<std::string> kOldNames = {"Old1", "drop", "old3", "old4"};
const std::vector<std::string> kExcluded = {"drop"};

// The lower-casing the rebuild calls once per old entry, right after that
// entry's polling point: it counts the entries and, after the chosen one,
// requests the cancel.
int lower_case_calls = 0;
int cancel_after_lower_case = 0;
DialogFlags* cancel_flags = nullptr;

void CountingLowerCase(char* name) {
  LowerCaseCp1251(name);
  if (++lower_case_calls == cancel_after_lower_case) cancel_flags->cancel_requested = true;
}

class ArchiveCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<FixtureEntry> entries;
    for (const std::string& name : kOldNames) {
      FixtureEntry entry;
      entry.name = name;
      entry.bytes = "old " + name;
      entries.push_back(entry);
    }
    WriteFixtureArchive("a.zip", entries);
    old_bytes_ = ReadHostBytes("a.zip");
    lower_case_calls = 0;
    cancel_after_lower_case = 0;
    cancel_flags = &flags_;
  }

  Outcome Run(RecordCursor& record) {
    return RunRebuild(record.cursor(), flags_, faults_.table(), CountingLowerCase);
  }

  // The temporary archive's names after the run, which closed it.
  std::vector<std::string> TempNames() {
    std::vector<std::string> names;
    for (const ZipRecord& r : ParseZip(ReadHostBytes("a.zip.updtmp")).entries) {
      names.push_back(r.name);
    }
    return names;
  }

  void ExpectClosedAndUntouched() {
    EXPECT_EQ(faults_.open_streams(), 0);
    EXPECT_EQ(ReadHostBytes("a.zip"), old_bytes_);
  }

  TempFolder folder_;
  DialogFlags flags_;
  ZipFaultFunctions faults_;
  std::string old_bytes_;
};

// Where entry `k`'s record (name, count, bytes) ends, 0-based.
std::uint32_t EndOfNewEntry(const RecordCursor& record, std::size_t k) {
  std::uint32_t at = record.record_start();
  for (std::size_t i = 0; i <= k; ++i) {
    at += static_cast<std::uint32_t>(kNewEntries[i].name.size() + 1 + 4 +
                                     kNewEntries[i].bytes.size());
  }
  return at;
}

TEST_F(ArchiveCancelTest, RequestBeforeTheFirstNewEntryStopsRightAfterItsName) {
  flags_.cancel_requested = true;
  RecordCursor record(kNewEntries, kExcluded);
  EXPECT_EQ(Run(record), Outcome::kQuietAbort);
  ExpectClosedAndUntouched();
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
  EXPECT_EQ(record.cursor().Position(), record.record_start() + 3);  // past "n1"
  EXPECT_EQ(lower_case_calls, 0);
}

TEST_F(ArchiveCancelTest, RequestDuringANewEntryIsNoticedBeforeTheNextOne) {
  for (std::size_t k = 0; k + 1 < kNewEntries.size(); ++k) {
    SCOPED_TRACE(k);
    std::remove("a.zip.updtmp");
    flags_.cancel_requested = false;
    RecordCursor record(kNewEntries, kExcluded);
    // Once entry k's bytes have been taken, its writing asks for the cancel.
    ZipFaultFunctions faults;
    const std::uint32_t end_of_k = EndOfNewEntry(record, k);
    faults.OnEvery(ZipCall::kWrite, [&](int) {
      if (record.cursor().Position() >= end_of_k) flags_.cancel_requested = true;
    });
    EXPECT_EQ(RunRebuild(record.cursor(), flags_, faults.table(), CountingLowerCase),
              Outcome::kQuietAbort);
    EXPECT_EQ(faults.open_streams(), 0);
    std::vector<std::string> written;
    for (std::size_t i = 0; i <= k; ++i) written.push_back(kNewEntries[i].name);
    EXPECT_EQ(TempNames(), written);
    EXPECT_EQ(record.cursor().Position(), end_of_k + kNewEntries[k + 1].name.size() + 1);
  }
}

TEST_F(ArchiveCancelTest, RequestWhileExcludedNamesAreReadIsNoticedAtTheFirstOldEntry) {
  RecordCursor record(kNewEntries, kExcluded);
  const std::uint32_t end_of_last = EndOfNewEntry(record, kNewEntries.size() - 1);
  faults_.OnEvery(ZipCall::kWrite, [&](int) {
    if (record.cursor().Position() >= end_of_last) flags_.cancel_requested = true;
  });
  EXPECT_EQ(Run(record), Outcome::kQuietAbort);
  ExpectClosedAndUntouched();
  EXPECT_EQ(TempNames(), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(record.cursor().Position(), record.record_end());
  EXPECT_EQ(lower_case_calls, 0);
}

TEST_F(ArchiveCancelTest, RequestAfterAnOldEntryIsNoticedBeforeTheNextEvenAfterADroppedOne) {
  // Old entries: Old1 (kept), drop (dropped), old3, old4. After k entries
  // have been lower-cased the request stands, and the rebuild must stop at
  // entry k + 1's polling point, before lower-casing it; for k = 1 that is
  // the entry that would have been dropped.
  const std::vector<std::vector<std::string>> kept_after = {
      {"n1", "n2", "n3", "old1"},
      {"n1", "n2", "n3", "old1"},
      {"n1", "n2", "n3", "old1", "old3"},
  };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    std::remove("a.zip.updtmp");
    flags_.cancel_requested = false;
    lower_case_calls = 0;
    cancel_after_lower_case = k;
    RecordCursor record(kNewEntries, kExcluded);
    EXPECT_EQ(Run(record), Outcome::kQuietAbort);
    EXPECT_EQ(lower_case_calls, k);
    EXPECT_EQ(TempNames(), kept_after[k - 1]);
    EXPECT_EQ(record.cursor().Position(), record.record_end());
  }
  ExpectClosedAndUntouched();
}

TEST_F(ArchiveCancelTest, NoRequestMeansEveryPollingPointPasses) {
  RecordCursor record(kNewEntries, kExcluded);
  EXPECT_EQ(Run(record), Outcome::kSuccess);
  EXPECT_EQ(lower_case_calls, 4);
  EXPECT_EQ(TempNames(), (std::vector<std::string>{"n1", "n2", "n3", "old1", "old3", "old4"}));
}

TEST_F(ArchiveCancelTest, RecordWithoutNewEntriesOverAnEmptyArchiveNeverReadsTheFlag) {
  WriteHostFile("a.zip", EmptyArchiveBytes("stub"));
  flags_.cancel_requested = true;
  RecordCursor record({}, {"x"});
  EXPECT_EQ(Run(record), Outcome::kSuccess);
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
  EXPECT_EQ(record.cursor().Position(), record.record_end());
}

TEST_F(ArchiveCancelTest, RequestWithoutNewEntriesIsNoticedAtTheFirstOldEntry) {
  flags_.cancel_requested = true;
  RecordCursor record({}, {});
  EXPECT_EQ(Run(record), Outcome::kQuietAbort);
  ExpectClosedAndUntouched();
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
  EXPECT_EQ(lower_case_calls, 0);
}

}  // namespace
}  // namespace patcher::testing
