// The install worker from payload to report, against real temporary folders.
#include "install/install_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/install_harness.h"
#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

// Runs the install worker on real temporary folders and checks what it leaves behind: the dialog
// log, the log of file calls, the finished flag and a snapshot of the folder. The worker returns 0
// after a failure too, so the outcome has to be read from those. One long test fixes the order of
// calls in a good run: temporaries written and synced, targets replaced, folders synced, the stamp
// rewritten, old files removed. Tables of cases then bring in malformed containers, payloads that
// fail to load, duplicate targets and memory running out midway, and expect an error line and an
// unchanged folder.
std::size_t IndexOf(const std::vector<std::string>& log, const std::string& line,
                    std::size_t from = 0) {
  // A start past the end is cut to the log's length, so the iterator stays valid and the search
  // finds nothing.
  const auto start = log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size()));
  // A line that is not found gives log.size(), one past the last position, so a check that wants
  // it before another line fails.
  return static_cast<std::size_t>(std::find(start, log.end(), line) - log.begin());
}

TEST(InstallWorker, InstallsTheSampleGameCompletely) {
  TempFolder folder;
  WriteSampleGame();
  // Checks the starting point first: if the written game and its description disagreed, the
  // comparison after the install would mean nothing.
  ASSERT_EQ(DescribeFolder(), SampleGameBefore());
  InstallHarness run(SamplePayload());

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_TRUE(run.flags.finished.load());
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
  // The archives go through minizip's file functions, which count their streams. None may still be
  // open when the worker returns.
  EXPECT_EQ(run.files.zip().open_streams(), 0);
}

// Retired files that are not there because their folder is missing, or a
// file stands where a folder of their path would be: nothing to delete, and
// the install completes as without them.
TEST(InstallWorker, RetiredFilesWhoseFolderIsNotThereAreNothingToDelete) {
  TempFolder folder;
  WriteSampleGame();
  patchpack::PatchContents patch = SamplePatch();
  patch.removals.push_back("data\\logs\\last.log");
  patch.removals.push_back("logs\\old\\last.log");
  // Here a file stands in the middle of the path. Linux reports that as ENOTDIR, not as the ENOENT
  // of a missing folder, and both have to count as nothing to delete.
  patch.removals.push_back("data\\game.ini\\last.log");
  InstallHarness run(MakePayload(patch));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameAfter()), "");
}

TEST(InstallWorker, EveryTemporaryIsSyncedBeforeTheFirstTargetIsReplaced) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(SamplePayload());
  ASSERT_EQ(run.Run(), 0u);
  const std::vector<std::string>& log = run.files.log();

  // Whole files come first, then archives. The same order holds for the syncs and for the
  // replaces, so both expected lists are built from it.
  const std::vector<std::string> commit_order = {"gf.exe",
                                                 "data\\new\\deep\\file.bin",
                                                 "empty.txt",
                                                 "data\\\xD2\xE5\xF1\xF2.txt",
                                                 "data\\textures.zip",
                                                 "data\\sounds\\music.zip"};
  std::vector<std::string> syncs, replaces;
  for (const std::string& target : commit_order) {
    syncs.push_back("SyncFile " + target + ".updtmp");
    replaces.push_back("ReplaceFile " + target + ".updtmp " + target);
  }
  // The stamp, rewritten last, is replaced whole the same way.
  syncs.push_back("SyncFile curver.txt.updtmp");
  replaces.push_back("ReplaceFile curver.txt.updtmp curver.txt");
  EXPECT_EQ(LinesStartingWith(log, "SyncFile "), syncs);
  EXPECT_EQ(LinesStartingWith(log, "ReplaceFile "), replaces);
  const std::size_t first_replace = IndexOf(log, replaces.front());
  // The last entry of syncs is the stamp's, so size() - 2 is the last ordinary target: index 5 of
  // 7, music.zip. The lists were just compared in order, so if this sync comes before the first
  // replace, the earlier ones do too.
  EXPECT_LT(IndexOf(log, syncs[syncs.size() - 2]), first_replace);
  // The replaced folders are synced before the stamp is rewritten, the
  // stamp's before anything is removed: the old files set aside, then the
  // retired ones.
  const std::size_t folders_synced = IndexOf(log, "SyncFolders");
  EXPECT_LT(IndexOf(log, replaces[replaces.size() - 2]), folders_synced);
  EXPECT_LT(folders_synced, IndexOf(log, "CreateFile curver.txt.updtmp"));
  // The search starts one past the first SyncFolders, or it would find the same line again.
  const std::size_t stamp_synced = IndexOf(log, "SyncFolders", folders_synced + 1);
  EXPECT_LT(IndexOf(log, replaces.back()), stamp_synced);
  EXPECT_LT(stamp_synced, IndexOf(log, "RemoveFile gf.exe.updold"));
  EXPECT_LT(IndexOf(log, "RemoveFile curver.txt.updold"), IndexOf(log, "RemoveFile old.dll"));
  // Then the record of the folders made, no longer needed once the install
  // is complete.
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"RemoveFile data\\old", "RemoveFile folders..updtmp"}));
  // Each whole file goes out in one write of all its bytes, an empty one in
  // none; the stamp is the last write. (The archives' temporaries are
  // written entry by entry, the folder record a line at a time.)
  std::vector<std::string> whole_file_writes, record_writes;
  // A Write line gives only a size and no name. The loop therefore remembers which list belongs to
  // the file created last, and a null pointer drops the writes that follow.
  std::vector<std::string>* writes = &whole_file_writes;
  for (const std::string& line : log) {
    if (line.rfind("CreateFile ", 0) == 0) {
      // 11 is the length of ".zip.updtmp". The size is tested first because the subtraction would
      // wrap around on a shorter line.
      const bool archive =
          line.size() > 11 && line.compare(line.size() - 11, 11, ".zip.updtmp") == 0;
      writes = line == "CreateFile folders..updtmp" ? &record_writes
               : archive                            ? nullptr
                                                    : &whole_file_writes;
    }
    if (writes != nullptr && line.rfind("Write ", 0) == 0) writes->push_back(line);
  }
  // In the order of the targets: gf.exe, file.bin, nothing for empty.txt, the text file in data,
  // and last the stamp. Its 10 bytes are two digits, CR LF and the six letters of "online".
  EXPECT_EQ(whole_file_writes,
            (std::vector<std::string>{"Write 10012", "Write 3000", "Write 8", "Write 10"}));
  // "data\new\n", then "data\new\deep\n", each before its folder is made.
  EXPECT_EQ(record_writes, (std::vector<std::string>{"Write 9", "Write 14"}));
  EXPECT_LT(IndexOf(log, "CreateFile folders..updtmp"), IndexOf(log, "MakeFolder data\\new"));
  // Nothing is created but the temporaries, the folder record before the
  // first folder is made, and the stamp.
  EXPECT_EQ(
      LinesStartingWith(log, "CreateFile "),
      (std::vector<std::string>{
          "CreateFile gf.exe.updtmp", "CreateFile folders..updtmp",
          "CreateFile data\\new\\deep\\file.bin.updtmp", "CreateFile empty.txt.updtmp",
          "CreateFile data\\\xD2\xE5\xF1\xF2.txt.updtmp", "CreateFile data\\textures.zip.updtmp",
          "CreateFile data\\sounds\\music.zip.updtmp", "CreateFile curver.txt.updtmp"}));
  // Only the missing folders are made.
  EXPECT_EQ(LinesStartingWith(log, "MakeFolder "),
            (std::vector<std::string>{"MakeFolder data\\new", "MakeFolder data\\new\\deep"}));
}

TEST(InstallWorker, SevenByteContainerOnlyRewritesTheStamp) {
  TempFolder folder;
  WriteSampleGame();
  // Four bytes of version, the lowest first, so 12, and then three zeros. Each zero ends one empty
  // list: whole files, archives, removals.
  InstallHarness run(MakePayload(std::vector<std::uint8_t>{12, 0, 0, 0, 0, 0, 0}));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kSuccessLog);
  FolderSnapshot expected = SampleGameBefore();
  // The version goes into the stamp as decimal text, and the second line stays as it was.
  expected["curver.txt"] = "12\r\nonline";
  EXPECT_EQ(FolderDifference(DescribeFolder(), expected), "");
}

// Malformed containers, found by the walk before any question or write: the
// unknown error, nothing created, the folder as it was.
struct MalformedCase {
  const char* name;
  // Changes the container in place and may also make it longer or shorter.
  std::function<void(std::vector<std::uint8_t>&)> damage;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedContainer : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedContainer, FailsBeforeAnythingIsWritten) {
  TempFolder folder;
  WriteSampleGame();
  std::vector<std::uint8_t> container = patchpack::BuildContainer(SamplePatch());
  // The damage is done before the payload is built around the container, so it is the walk through
  // the contents that fails and not the check of the payload.
  GetParam().damage(container);
  InstallHarness run(MakePayload(container));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), (std::vector<std::string>{"error MsgUnknownError", "end 2"}));
  EXPECT_FALSE(run.flags.finished.load());
  // The snapshot alone would not show a temporary that was created and then removed again.
  EXPECT_EQ(LinesStartingWith(run.files.log(), "CreateFile "), std::vector<std::string>{});
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, MalformedContainer,
    ::testing::Values(
        MalformedCase{"ByteAfterTheRemovals", [](auto& c) { c.push_back('x'); }},
        MalformedCase{"ZeroAfterTheRemovals", [](auto& c) { c.push_back(0); }},
        // The last removal's name loses its terminator, then the list's.
        MalformedCase{"CutInsideTheLastRemoval", [](auto& c) { c.resize(c.size() - 3); }},
        MalformedCase{"CutBeforeTheRemovalsEnd", [](auto& c) { c.resize(c.size() - 1); }},
        // Past the version, the first file's name and count, and 100 of its
        // bytes.
        MalformedCase{
            "CutInsideAWholeFile",
            [](auto& c) { c.resize(4 + 7 + 4 + SamplePatch().files[0].bytes.size() + 100); }},
        MalformedCase{"CutInsideTheArchives", [](auto& c) { c.resize(c.size() * 3 / 4); }},
        MalformedCase{"WholeFileCountPastTheEnd",
                      [](auto& c) {
                        const std::size_t count = 4 + 7;  // after the version and "gf.exe\0"
                        // The highest byte of the four-byte count, which is stored lowest byte
                        // first. 0x7F makes the count at least 2130706432, far past the end of the
                        // container, yet still positive if read as a signed number.
                        c[count + 3] = 0x7F;
                      }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(InstallWorker, DeclinedQuestionShowsNoBoxAndChangesNothing) {
  for (const char* stamp : {"12\r\nonline", "13\r\nonline"}) {
    SCOPED_TRACE(stamp);
    TempFolder folder;
    WriteSampleGame();
    WriteHostFile("curver.txt", stamp);
    FolderSnapshot before = SampleGameBefore();
    // The expected folder has to carry the stamp of this round, since the file was rewritten after
    // the sample game was made.
    before["curver.txt"] = stamp;
    InstallHarness run(SamplePayload());
    run.dialog.AnswerNext(false);

    EXPECT_EQ(run.Run(), 0u);

    // Two lines are the question and the end, which leaves no room for an error box. The
    // question's text is not compared here.
    ASSERT_EQ(run.dialog.log().size(), 2u);
    EXPECT_EQ(run.dialog.log()[1], "end 2");
    EXPECT_EQ(run.files.Count(FsCall::kCreateFile), 0);
    EXPECT_EQ(FolderDifference(DescribeFolder(), before), "");
  }
}

struct PayloadCase {
  const char* name;
  // Gets the test's own payload to change. The result only points into those bytes, so the vector
  // must outlive the worker's run.
  std::function<PayloadBytes(std::vector<std::uint8_t>&)> load;
  std::string error;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadFailureCases : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadFailureCases, ShowTheirTextAndChangeNothing) {
  TempFolder folder;
  WriteSampleGame();
  std::vector<std::uint8_t> payload = SamplePayload();
  // The harness gets no payload of its own; it lends its dialog, flags and file system, and the
  // context below brings the case's loader.
  InstallHarness run({});
  InstallContext context{run.dialog,
                         run.flags,
                         run.files,
                         TestMessages(),
                         [&] { return GetParam().load(payload); },
                         LowerCaseCp1251};

  EXPECT_EQ(InstallWorker(context), 0u);

  EXPECT_EQ(run.dialog.log(), (std::vector<std::string>{"error " + GetParam().error, "end 2"}));
  // Not even a read is logged: the payload is loaded and checked before the game folder is looked
  // at.
  EXPECT_TRUE(run.files.log().empty());
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
}

PayloadBytes Whole(std::vector<std::uint8_t>& p) { return {p.data(), p.size()}; }

INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadFailureCases,
    ::testing::Values(PayloadCase{"Damaged",
                                  [](std::vector<std::uint8_t>& p) {
                                    // One flipped bit in the middle while the digest at the end
                                    // stays the same, so the two no longer match.
                                    p[p.size() / 2] ^= 0x01;
                                    return Whole(p);
                                  },
                                  "MsgDamaged"},
                      PayloadCase{"PropertiesOutOfRange",
                                  [](std::vector<std::uint8_t>& p) {
                                    // Takes off the 20 bytes of the SHA-1 digest, so that a new
                                    // one can be appended over the changed bytes. With the old
                                    // digest the run would stop at MsgDamaged and never reach the
                                    // decompressor.
                                    p.resize(p.size() - 20);
                                    // LZMA packs three settings into this byte as a number below 9
                                    // * 5 * 5 = 225, so 225 is the first value out of range.
                                    p[1] = 225;
                                    patchpack::AppendSha1Trailer(p);
                                    return Whole(p);
                                  },
                                  "\"LZMA Decompress Error\""},
                      PayloadCase{"TooShort",
                                  [](std::vector<std::uint8_t>& p) {
                                    // 20 bytes are just the length of a digest, with nothing in
                                    // front of it to check.
                                    return PayloadBytes{p.data(), 20};
                                  },
                                  "MsgUnknownError"},
                      PayloadCase{"NoPayload",
                                  [](std::vector<std::uint8_t>&) -> PayloadBytes {
                                    throw UnknownFailure{};
                                  },
                                  "MsgUnknownError"},
                      PayloadCase{"ForeignException",
                                  [](std::vector<std::uint8_t>&) -> PayloadBytes {
                                    // An exception of a type the installer does not define must
                                    // also end in the error box and not escape from the worker.
                                    throw std::runtime_error("not one of ours");
                                  },
                                  "MsgUnknownError"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

struct DuplicateCase {
  const char* name;
  std::vector<patchpack::WholeFile> files;
  std::vector<patchpack::ArchiveEdit> archives;
  std::vector<std::string> created;      // CreateFile lines
  std::vector<std::string> temporaries;  // archives created through minizip's file functions
};

void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }

class DuplicateTargetCases : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateTargetCases, AreRejectedBeforeTheSecondTemporaryExists) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(MakePayload(SampleVersionPatch(GetParam().files, GetParam().archives)));

  EXPECT_EQ(run.Run(), 0u);

  EXPECT_EQ(run.dialog.log(), kUnknownFailureLog);
  // The exact list shows where the run stopped. For WholeFileTwice the temporaries of gf.exe and
  // new.txt are there, and nothing was created for the second gf.exe, although another file stands
  // between the two.
  EXPECT_EQ(LinesStartingWith(run.files.log(), "CreateFile "), GetParam().created);
  std::vector<std::string> opened;
  for (const auto& [name, mode] : run.files.zip().opened()) {
    // Archives opened only for reading are in the list too, and the flag filters them out. The
    // three cases expect nothing to remain, because an archive's temporary is made by CreateFile,
    // as ArchiveTwice shows.
    if (mode & ZLIB_FILEFUNC_MODE_CREATE) opened.push_back(name);
  }
  EXPECT_EQ(opened, GetParam().temporaries);
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DuplicateTargetCases,
    ::testing::Values(DuplicateCase{"WholeFileTwice",
                                    {{"gf.exe", "one"}, {"new.txt", "n"}, {"gf.exe", "two"}},
                                    {},
                                    {"CreateFile gf.exe.updtmp", "CreateFile new.txt.updtmp"},
                                    {}},
                      DuplicateCase{"WholeFileThenArchive",
                                    {{"data\\textures.zip", "not an archive"}},
                                    {{"data\\textures.zip", {}, {}}},
                                    {"CreateFile data\\textures.zip.updtmp"},
                                    {}},
                      DuplicateCase{
                          "ArchiveTwice",
                          {},
                          {{"data\\textures.zip", {}, {}}, {"data\\textures.zip", {}, {"a.dds"}}},
                          {"CreateFile data\\textures.zip.updtmp"},
                          {}}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) {
      return std::string(info.param.name);
    });

struct BadAllocCase {
  const char* name;
  // Sets up the moment of the throw, in a file call or in the dialog, before the worker starts.
  std::function<void(InstallHarness&)> arrange;
};

void PrintTo(const BadAllocCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemoryCases : public ::testing::TestWithParam<BadAllocCase> {};

TEST_P(OutOfMemoryCases, AreUnknownFailuresThatRollBack) {
  TempFolder folder;
  WriteSampleGame();
  InstallHarness run(SamplePayload());
  GetParam().arrange(run);

  EXPECT_EQ(run.Run(), 0u);

  const std::vector<std::string>& log = run.dialog.log();
  // The next check steps back two lines from the end, which needs at least two lines in the log.
  ASSERT_GE(log.size(), 2u);
  // Only the last two lines are compared, because the questions and status lines before them
  // depend on how far the run came.
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"error MsgUnknownError", "end 2"}));
  EXPECT_FALSE(run.flags.finished.load());
  EXPECT_EQ(FolderDifference(DescribeFolder(), SampleGameBefore()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, OutOfMemoryCases,
    ::testing::Values(
        BadAllocCase{"ReadingTheStamp",
                     [](InstallHarness& r) { r.files.ThrowBadAllocAtNth(FsCall::kReadFile, 1); }},
        BadAllocCase{"FromTheDialog",
                     [](InstallHarness& r) {
                       r.dialog.OnEvent([](const std::string& line) {
                         // Throws from inside the dialog call, so the exception reaches the worker
                         // from its user interface and not from the file system.
                         if (line == "status MsgInstalling") throw std::bad_alloc();
                       });
                     }},
        BadAllocCase{"FromTheDialogAndAgainFromTheErrorBox",
                     [](InstallHarness& r) {
                       r.dialog.OnEvent([](const std::string& line) {
                         // The error box throws as well. The log must still end with the error and
                         // "end 2", so this second exception may keep the worker neither from
                         // rolling back nor from closing the dialog.
                         if (line == "status MsgInstalling" || line == "error MsgUnknownError") {
                           throw std::bad_alloc();
                         }
                       });
                     }},
        BadAllocCase{"CreatingTheSecondFile",
                     [](InstallHarness& r) { r.files.ThrowBadAllocAtNth(FsCall::kCreateFile, 2); }},
        BadAllocCase{"ClosingAFile",
                     [](InstallHarness& r) { r.files.ThrowBadAllocAtNth(FsCall::kClose, 3); }},
        BadAllocCase{"SyncingALaterTemporary",
                     [](InstallHarness& r) { r.files.ThrowBadAllocAtNth(FsCall::kSyncFile, 5); }},
        BadAllocCase{
            "ReplacingTheFirstTarget",
            [](InstallHarness& r) { r.files.ThrowBadAllocAtNth(FsCall::kReplaceFile, 1); }}),
    [](const ::testing::TestParamInfo<BadAllocCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace patcher::testing
