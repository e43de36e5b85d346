/*
 * Supplies what the end-to-end tests share: the wrapped program, a small game, a patch for it, the
 * expected console lines and the run settings. WriteSmallGame, SmallPatch and
 * ExpectSmallPatchInstalled describe the state before, the change and the state after, so an edit
 * to one usually needs the others to follow.
 */
#include "tests/console/patcher_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/folder_snapshot.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_messages.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/program_file.h"
#include "ui/text_encoding.h"

namespace patcher::testing {

std::string PatcherStub() { return PATCHER_STUB_PATH; }

void WriteWrappedPatcher(const std::string& path, const std::vector<std::uint8_t>& payload) {
  patchpack::WriteProgramFile(
      path, patchpack::AttachLinuxPayload(patchpack::ReadBinaryFile(PatcherStub()), payload), true);
}

std::string Line(const std::string& tag, MessageId id) {
  return tag + ": " + Utf16ToUtf8(TestMessages().Text(id));
}

std::vector<std::string> SuccessLines() {
  // In printing order, since tests compare the whole list. The button's text is printed again once
  // the work is done, when it turns from cancel to close.
  return {Line("status", MsgUnpacking), Line("button", MsgCancel), Line("status", MsgInstalling),
          Line("status", MsgDone), Line("button", MsgClose)};
}

void WriteSmallGame(const std::string& root, const std::string& stamp) {
  WriteHostFile(root + "/gf.exe", "MZ game");
  WriteHostFile(root + "/data/game.ini", "[game]\r\n");
  WriteHostFile(root + "/curver.txt", stamp);
  WriteHostFile(root + "/readme.txt", "old readme");
  WriteHostFile(root + "/retired.txt", "retired");
  // "Old.TXT" is in mixed case on purpose: after the install the entry is expected as "old.txt".
  WriteArchive(root + "/data/pack.zip",
               {{"keep.txt", "kept bytes"}, {"Old.TXT", "old bytes"}, {"gone.txt", "gone bytes"}});
}

patchpack::PatchContents SmallPatch() {
  patchpack::PatchContents patch;
  patch.version = 12;
  // Names inside a patch are CP1251 with backslashes; on the host this file is expected as
  // docs/Руководство.txt in UTF-8, with its CP1251 content unchanged.
  patch.files = {{"readme.txt", "new readme"},
                 {Utf8ToCp1251("docs\\Руководство.txt"), Utf8ToCp1251("Новое")}};
  patch.archives = {{"data\\pack.zip", {{"added.txt", "added bytes"}}, {"gone.txt"}}};
  patch.removals = {"retired.txt"};
  return patch;
}

void ExpectSmallPatchInstalled(const std::string& root, const std::string& edition) {
  FolderSnapshot expected = {
      {"gf.exe", "MZ game"},
      {"data/", ""},
      {"data/game.ini", "[game]\r\n"},
      {"data/pack.zip", ""},
      {"curver.txt", "12\r\n" + edition},
      {"readme.txt", "new readme"},
      {"docs/", ""},
      {"docs/Руководство.txt", Utf8ToCp1251("Новое")},
  };
  FolderSnapshot actual = SnapshotFolder(root);
  // Has to come before the assignment below, which would create a missing entry and hide the loss.
  ASSERT_EQ(actual.count("data/pack.zip"), 1u);
  actual["data/pack.zip"] = "";
  // The maps must match exactly, so a retired.txt left behind or a stray extra file fails here
  // too.
  EXPECT_EQ(actual, expected);
  // The archive is compared by its entries, not its bytes: gone.txt is out, added.txt is in and
  // the other contents are kept.
  const std::vector<ArchiveEntry> entries = {
      {"added.txt", "added bytes"}, {"keep.txt", "kept bytes"}, {"old.txt", "old bytes"}};
  EXPECT_EQ(ReadArchive(root + "/data/pack.zip"), entries);
}

std::map<std::string, std::string> FileDigests(const std::string& root) {
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : SnapshotFolder(root)) {
    // The snapshot marks folders with a trailing slash.
    if (!path.empty() && path.back() == '/') continue;
    digests[path] =
        patchpack::Sha1Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  return digests;
}

ProgramRun PatcherRun(const std::string& program, const std::string& folder,
                      const std::string& home, const std::string& wine_prefix,
                      const std::string& input) {
  ProgramRun run;
  run.program = program;
  run.folder = folder;
  run.env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  // An empty prefix leaves the variable unset instead of setting it to an empty value.
  if (!wine_prefix.empty()) run.env.push_back("WINEPREFIX=" + wine_prefix);
  run.input = input;
  return run;
}

}  // namespace patcher::testing
