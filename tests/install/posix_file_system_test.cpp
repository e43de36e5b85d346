/*
 * Runs PosixFileSystem on real files to show that it behaves on a POSIX host as the installer
 * expects. Callers pass stored names, with backslashes and bytes of code page 1251, while the
 * checks use host names with slashes and UTF-8, so most tests also exercise that mapping. The
 * usual pattern is to lay out files in a temporary folder, make the calls, and compare a snapshot
 * of the whole folder, which also reveals anything changed by accident. The last tests drive
 * minizip through the function table that the same object supplies.
 */
#include "ui/console/posix_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "tests/support/folder_snapshot.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"

namespace patcher::testing {
namespace {

namespace fs = std::filesystem;

// `stored` is the name as the installer's data spells it, `host` the one the system is given.
struct NameCase {
  std::string stored;
  std::string host;
};

class HostPathCases : public ::testing::TestWithParam<NameCase> {};

// A forward slash passes through unchanged, so "a/b\c" becomes "a/b/c". The bytes B8 and A8 lie
// outside the main run of Cyrillic letters in code page 1251, and so get a case of their own.
TEST_P(HostPathCases, MapsSeparatorsAndCodePage) {
  EXPECT_EQ(HostPath(GetParam().stored), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Names, HostPathCases,
                         ::testing::Values(NameCase{"gf.exe", "gf.exe"},
                                           NameCase{"data\\sub\\a.zip", "data/sub/a.zip"},
                                           NameCase{"a/b\\c", "a/b/c"},
                                           NameCase{"data\\\xD2\xE5\xF1\xF2.txt", "data/Тест.txt"},
                                           NameCase{"\xB8\xA8", "ёЁ"}, NameCase{"", ""}));

// Creates, fills and closes a file in one go. Close() stands first in the last line so that it
// runs even after a failed write; the other way round, && would skip it. A failure of either makes
// the result false.
bool WriteAll(FileSystem& files, const std::string& path, const std::string& bytes) {
  std::unique_ptr<WritableFile> file = files.CreateFile(path);
  if (!file) return false;
  const bool written =
      file->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return file->Close() && written;
}

// The old content is longer than the new, so any of it left behind would show up after "new". The
// second write covers a file of no bytes, which must still come into being.
TEST(PosixFileSystem, CreateFileTruncatesAndResolvesStoredNames) {
  TempFolder folder;
  WriteHostFile("data/Тест.txt", "a much longer old content");
  PosixFileSystem files;

  ASSERT_TRUE(WriteAll(files, "data\\\xD2\xE5\xF1\xF2.txt", "new"));
  ASSERT_TRUE(WriteAll(files, "data\\empty", ""));

  EXPECT_EQ(SnapshotFolder(),
            (FolderSnapshot{{"data/", ""}, {"data/Тест.txt", "new"}, {"data/empty", ""}}));
}

// Writing through either link would change outside.txt: the symbolic link leads to it, and the
// hard link shares its data, so even truncating in place would reach it. The old name has to be
// removed and a new file made, which is why outside.txt must keep its text.
TEST(PosixFileSystem, CreateFileReplacesALinkInsteadOfFollowingIt) {
  TempFolder folder;
  WriteHostFile("outside.txt", "outside");
  fs::create_symlink(fs::absolute("outside.txt"), "link.txt");
  fs::create_hard_link("outside.txt", "hard.txt");
  PosixFileSystem files;

  ASSERT_TRUE(WriteAll(files, "link.txt", "new"));
  ASSERT_TRUE(WriteAll(files, "hard.txt", "new too"));

  EXPECT_FALSE(fs::is_symlink("link.txt"));
  EXPECT_EQ(
      SnapshotFolder(),
      (FolderSnapshot{{"outside.txt", "outside"}, {"link.txt", "new"}, {"hard.txt", "new too"}}));
}

TEST(PosixFileSystem, CreateFileLeavesAFolderAtTheNameAndFails) {
  TempFolder folder;
  WriteHostFile("busy/inside", "kept");
  PosixFileSystem files;

  EXPECT_EQ(files.CreateFile("busy"), nullptr);
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"busy/", ""}, {"busy/inside", "kept"}}));
}

// The two lists are judged differently: "folder" is fine in the second but makes the call fail in
// the first. Missing names pass in both, even when their parent is missing or is a file.
TEST(PosixFileSystem, PrepareToChangeRefusesOnlyWhatCannotBeReplaced) {
  TempFolder folder;
  WriteHostFile("file.txt", "x");
  WriteHostFile("folder/inside", "x");
  PosixFileSystem files;

  EXPECT_TRUE(files.PrepareToChange(
      {"file.txt", "missing.txt", "missing\\deeper.txt", "file.txt\\under-a-file"},
      {"folder", "missing.txt", "missing\\deeper.txt", "file.txt\\under-a-file"}));
  EXPECT_FALSE(files.PrepareToChange({"file.txt", "folder"}, {}));
}

TEST(PosixFileSystem, CreateFileInAMissingFolderFails) {
  TempFolder folder;
  PosixFileSystem files;
  EXPECT_EQ(files.CreateFile("nowhere\\a.txt"), nullptr);
}

// The cap is inclusive: five bytes fail with a cap of 4 and pass with 5. A file that is too long
// is refused whole rather than cut, and the caller's string keeps its old value.
TEST(PosixFileSystem, ReadFileHonoursTheCap) {
  TempFolder folder;
  WriteHostFile("five", "12345");
  PosixFileSystem files;
  std::string contents = "untouched";

  EXPECT_FALSE(files.ReadFile("five", 4, &contents));
  EXPECT_EQ(contents, "untouched");
  EXPECT_FALSE(files.ReadFile("missing", 100, &contents));
  ASSERT_TRUE(files.ReadFile("five", 5, &contents));
  EXPECT_EQ(contents, "12345");
}

// RemoveFile returns nothing, so the snapshot is the only evidence. The empty folder matters most,
// because a general remove call would delete it as readily as a file.
TEST(PosixFileSystem, RemoveFileNeverRemovesAFolder) {
  TempFolder folder;
  WriteHostFile("sub/inner", "x");
  fs::create_directory("empty");
  WriteHostFile("gone", "x");
  PosixFileSystem files;

  files.RemoveFile("sub");
  files.RemoveFile("empty");
  files.RemoveFile("gone");
  files.RemoveFile("missing");

  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"sub/", ""}, {"sub/inner", "x"}, {"empty/", ""}}));
}

// True means that this very call made the folder. One that was there already gives false, which
// lets a caller keep track of the folders that are its own to remove again.
TEST(PosixFileSystem, MakeFolderMakesOneLevelAndTellsWhetherItDid) {
  TempFolder folder;
  WriteHostFile("file", "x");
  PosixFileSystem files;
  EXPECT_TRUE(files.MakeFolder("a"));
  EXPECT_TRUE(files.MakeFolder("a\\b"));
  EXPECT_FALSE(files.MakeFolder("a"));     // there already
  EXPECT_FALSE(files.MakeFolder("file"));  // a file stands there
  EXPECT_FALSE(files.MakeFolder("x\\y"));  // its parent is missing: nothing happens
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"a/", ""}, {"a/b/", ""}, {"file", "x"}}));
  EXPECT_TRUE(files.IsFolder("a\\b"));
  EXPECT_FALSE(files.IsFolder("file"));
  // The failed "x\y" must not have left its parent behind, as a call that creates whole chains
  // would.
  EXPECT_FALSE(files.IsFolder("x"));
}

// The link leads to an empty folder, so following it would succeed and delete elsewhere/target.
// Both the link and its target have to survive; of the five names only "empty" goes.
TEST(PosixFileSystem, RemoveFolderRemovesOnlyAnEmptyFolderNeverThroughALink) {
  TempFolder folder;
  WriteHostFile("full/inner", "x");
  fs::create_directories("empty");
  fs::create_directories("elsewhere/target");
  fs::create_directory_symlink("elsewhere/target", "link");
  WriteHostFile("file", "x");
  PosixFileSystem files;

  for (const char* path : {"full", "empty", "link", "file", "missing"}) files.RemoveFolder(path);

  // (The snapshot names the link's folder by where it leads.)
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"full/", ""},
                                              {"full/inner", "x"},
                                              {"elsewhere/", ""},
                                              {"elsewhere/target/", ""},
                                              {"file", "x"}}));
  EXPECT_TRUE(fs::is_symlink("link"));
}

// Two folders on one volume must report the same `volume` and size, so that a caller can tell that
// they draw on the same space. A path that is a file or is missing fails.
TEST(PosixFileSystem, FreeSpaceIsTheFolderVolumes) {
  TempFolder folder;
  fs::create_directories("sub");
  WriteHostFile("file", "x");
  PosixFileSystem files;
  VolumeSpace here, sub;
  ASSERT_TRUE(files.FreeSpace(".", &here));
  ASSERT_TRUE(files.FreeSpace("sub", &sub));
  EXPECT_EQ(here.volume, sub.volume);
  EXPECT_EQ(here.size, sub.size);
  EXPECT_GT(here.size, 0u);
  EXPECT_LE(here.available, here.size);
  // The same as the system says, within what others write meanwhile; root
  // may use the blocks reserved for it as well.
  const fs::space_info info = fs::space(".");
  EXPECT_EQ(here.size, info.capacity);
  EXPECT_NEAR(static_cast<double>(here.available),
              static_cast<double>(::geteuid() == 0 ? info.free : info.available),
              64.0 * 1024 * 1024);
  VolumeSpace none;
  EXPECT_FALSE(files.FreeSpace("file", &none));
  EXPECT_FALSE(files.FreeSpace("missing", &none));
}

// A failed replacement must leave the old target whole, so the missing source is tried first,
// while "old" is still there to lose.
TEST(PosixFileSystem, ReplaceFileReplacesOrLeavesTheTargetAlone) {
  TempFolder folder;
  WriteHostFile("d/t", "old");
  WriteHostFile("d/t.updtmp", "new");
  PosixFileSystem files;

  EXPECT_FALSE(files.ReplaceFile("d\\missing.updtmp", "d\\t"));
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"d/", ""}, {"d/t", "old"}, {"d/t.updtmp", "new"}}));

  // The order is what makes a replacement last through a crash: the new bytes reach the disk
  // before the name points to them, and the folders are synced after the rename. The snapshot can
  // show only the outcome, not that durability.
  ASSERT_TRUE(files.SyncFile("d\\t.updtmp"));
  ASSERT_TRUE(files.ReplaceFile("d\\t.updtmp", "d\\t"));
  files.SyncFolders();
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"d/", ""}, {"d/t", "new"}}));
}

TEST(PosixFileSystem, SyncFileOfAMissingFileFails) {
  TempFolder folder;
  PosixFileSystem files;
  EXPECT_FALSE(files.SyncFile("missing"));
}

// Writes and reopens an archive under its stored name, with minizip doing all its file access
// through ZipFileFunctions(). The checks in between use the host name, which proves that the table
// maps names just as CreateFile does.
TEST(PosixFileSystem, ArchivesResolveLikeFiles) {
  TempFolder folder;
  fs::create_directory("data");
  WriteHostFile("data/Тест.zip", std::string(5000, 'j'));  // longer than the archive to come
  PosixFileSystem files;

  zipFile zip = zipOpen2("data\\\xD2\xE5\xF1\xF2.zip", APPEND_STATUS_CREATE, nullptr,
                         files.ZipFileFunctions());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(
      zipOpenNewFileInZip(zip, "e.txt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9),
      ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, "entry", 5), ZIP_OK);
  // The entry must be closed before the archive; zipClose then writes the central directory,
  // without which the file cannot be read as a zip.
  ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

  // Created anew: the old, longer bytes are gone.
  EXPECT_EQ(ReadArchive("data/Тест.zip"), (std::vector<ArchiveEntry>{{"e.txt", "entry"}}));
  EXPECT_LT(fs::file_size("data/Тест.zip"), 5000u);

  unzFile unz = unzOpen2("data\\\xD2\xE5\xF1\xF2.zip", files.ZipFileFunctions());
  ASSERT_NE(unz, nullptr);
  EXPECT_EQ(unzGoToFirstFile(unz), UNZ_OK);
  unzClose(unz);
}

// Calls the table directly, as minizip would, passing its `opaque` pointer each time. A write to a
// stream opened for reading reports 0 bytes written, yet the stream still closes without error.
// Opening a missing file gives null and, as the snapshot shows, does not create it.
TEST(PosixFileSystem, ArchivesOpenedForReadingAreReadOnly) {
  TempFolder folder;
  WriteHostFile("a.zip", "content");
  PosixFileSystem files;
  zlib_filefunc_def* table = files.ZipFileFunctions();

  voidpf stream = table->zopen_file(table->opaque, "a.zip",
                                    ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(table->zwrite_file(table->opaque, stream, "xx", 2), 0u);
  EXPECT_EQ(table->zclose_file(table->opaque, stream), 0);
  EXPECT_EQ(table->zopen_file(table->opaque, "missing.zip",
                              ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
            nullptr);
  EXPECT_EQ(SnapshotFolder(), (FolderSnapshot{{"a.zip", "content"}}));
}

}  // namespace
}  // namespace patcher::testing
