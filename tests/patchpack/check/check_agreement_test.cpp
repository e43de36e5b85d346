// `patchpack check` against the Linux patcher: for each kind of folder, the
// dry run of a payload and the patcher's real install of the same payload
// into the same folder end alike (exit status, the question the player is
// asked, the box), the dry run leaves the folder exactly as it was, and it
// names the reason.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/support/delta_container.h"
#include "tests/support/delta_game.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_payload.h"
#include "tests/support/zip_fixtures.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

// Mounts made for one case, undone (innermost first) when it ends, before
// the temporary folder goes.
class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // A tmpfs of `bytes` at `path`; false when this process may not mount.
  bool Tmpfs(const std::string& path, std::size_t bytes) {
    std::filesystem::create_directories(path);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    points_.push_back(path);
    return true;
  }
  // `path` made read-only where it stands: a read-only bind mount, which
  // binds root too; false when this process may not mount.
  bool ReadOnly(const std::string& path) {
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    points_.push_back(path);
    return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::vector<std::string> points_;
};

// A folder this process may not change: a read-only mount for root (whom
// permissions do not stop), its permissions for anyone else, put back at
// the end so that the folder can be removed.
class LockedFolder {
 public:
  LockedFolder() = default;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder() {
    if (!chmodded_.empty()) ::chmod(chmodded_.c_str(), 0755);
  }
  bool Lock(const std::string& path, Mounts& mounts) {
    if (::geteuid() == 0) return mounts.ReadOnly(path);
    chmodded_ = path;
    return ::chmod(path.c_str(), 0555) == 0;
  }

 private:
  std::string chmodded_;
};

struct CaseSetup {
  std::string temp;
  std::string game;  // where the case puts the game folder
  Mounts& mounts;
  LockedFolder& locked;
};

struct AgreementCase {
  const char* name;
  // Writes the game folder at `setup.game` (which it may move first) and
  // returns the payload; none when the case cannot be set up here.
  std::function<std::optional<std::vector<std::uint8_t>>(CaseSetup& setup)> prepare;
  int exit_status;                        // of both the dry run and the install
  std::vector<std::string> player_lines;  // "ask: ..." and "error: ..." of both
  std::vector<std::string> check_says;    // pieces of lines the dry run prints
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint8_t> SmallPayload() { return MakePayload(SmallPatch()); }

// The small game with its stamp saying `stamp`.
std::function<std::optional<std::vector<std::uint8_t>>(CaseSetup&)> WithStamp(std::string stamp) {
  return [stamp](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
    WriteSmallGame(setup.game, stamp);
    return SmallPayload();
  };
}

std::string Player(const std::string& tag, MessageId id) { return Line(tag, id); }

// The game whose files and entries a patch makes by deltas, changed on disk
// by `change` (given the game folder) after it is written.
std::function<std::optional<std::vector<std::uint8_t>>(CaseSetup&)> DeltaGameChanged(
    std::function<void(const std::string& game, const DeltaGame&)> change) {
  return [change](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
    const DeltaGame game(0);
    game.Write(setup.game);
    if (change) change(setup.game, game);
    return MakePayload(BuildBodiesContainer(game.Container()));
  };
}

std::string Modded(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  return bytes;
}

const std::vector<AgreementCase> kCases = {
    {"CleanOld",
     WithStamp("11\r\nonline"),
     0,
     {},
     {"payload: ", "stamp: curver.txt says version 11, edition 'online'",
      "write: readme.txt (10 bytes, replaces the file)", "create: docs\\",
      "write: docs\\Руководство.txt (5 bytes, new)",
      "rebuild: data\\pack.zip (1 new, 0 replaced, 1 dropped, 2 kept; ", "remove: retired.txt",
      "stamp: curver.txt becomes version 12, edition 'online'", "space: the temporaries need ",
      "result: the patch would install"}},
    {"AlreadyPatched",
     WithStamp("12\r\nonline"),
     0,
     {Player("ask", MsgAlreadyInstalled)},
     {"stamp: curver.txt says version 12", "result: the patch would install"}},
    {"NewerStamp",
     WithStamp("13"),
     0,
     {Player("ask", MsgNewerInstalled)},
     {"stamp: curver.txt says version 13 with no edition word",
      "stamp: curver.txt becomes version 12 with no edition word"}},
    {"WrongEdition",
     WithStamp("11\r\nsteam"),
     1,
     {Player("error", MsgWrongEdition)},
     {"problem: curver.txt has the edition word 'steam'", "result: the patch would not install"}},
    {"GarbageArchive",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       WriteHostFile(setup.game + "/data/pack.zip", "this is no zip archive");
       return SmallPayload();
     },
     1,
     {Player("error", MsgUnknownError)},
     {"problem: data\\pack.zip: cannot be rebuilt: it is not a zip archive"}},
    {"MissingDroppedEntry",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       WriteArchive(setup.game + "/data/pack.zip", {{"keep.txt", "kept"}, {"Old.TXT", "old"}});
       return SmallPayload();
     },
     0,
     {},
     {"warning: data\\pack.zip: the entry 'gone.txt' the patch drops is not in the archive",
      "result: the patch would install"}},
    {"DeltasOfTheirBases",
     DeltaGameChanged(nullptr),
     0,
     {},
     {"write: gf.exe (31750 bytes made by a delta from the old file, replaces the file)",
      "rebuild: data\\stored.zip (2 new, 1 replaced, 0 dropped, 1 kept; ",
      "rebuild: data\\packed.zip (1 new, 1 replaced, 0 dropped, 1 kept; ",
      "result: the patch would install"}},
    {"DeltaTargetsAKilledCommitReplaced",
     DeltaGameChanged([](const std::string& folder, const DeltaGame& game) {
       WriteHostFile(folder + "/gf.exe", game.new_exe);
       WriteArchive(folder + "/data/packed.zip",
                    {{"model.bin", game.new_model}, {"other.txt", "other"}});
     }),
     0,
     {},
     {"write: gf.exe (31750 bytes made by a delta from the old file, replaces the file)",
      "result: the patch would install"}},
    {"DeltaBaseModded",
     DeltaGameChanged([](const std::string& folder, const DeltaGame& game) {
       WriteHostFile(folder + "/gf.exe", Modded(game.exe));
     }),
     1,
     {Player("error", MsgUnknownError)},
     {"problem: gf.exe: its old file is not the one the delta was made from (its SHA-1 "
      "differs)"}},
    {"DeltaBasesOfOtherSizesOrMissing",
     DeltaGameChanged([](const std::string& folder, const DeltaGame& game) {
       // The patcher knows the folder by its gf.exe: that one stays, one byte longer.
       WriteHostFile(folder + "/gf.exe", game.exe + "x");
       WriteArchive(folder + "/data/stored.zip", {{"keep.txt", "kept"}}, false);
       WriteArchive(folder + "/data/packed.zip",
                    {{"Model.bin", game.model + "?"}, {"other.txt", "other"}});
     }),
     1,
     {Player("error", MsgUnknownError)},
     {"problem: gf.exe: its old file is 30001 bytes, where the delta was made from 30000",
      "problem: data\\stored.zip: the entry 'tex.dds' a delta is made from is missing",
      "problem: data\\packed.zip: the entry 'model.bin' is 40001 bytes, where the delta was "
      "made from 40000"}},
    {"DeltaEntryBaseModded",
     DeltaGameChanged([](const std::string& folder, const DeltaGame& game) {
       WriteArchive(folder + "/data/packed.zip",
                    {{"Model.bin", Modded(game.model)}, {"other.txt", "other"}});
     }),
     1,
     {Player("error", MsgUnknownError)},
     {"problem: data\\packed.zip: the entry 'model.bin' is not the one the delta was made "
      "from"}},
    {"DamagedPayload",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       std::vector<std::uint8_t> payload = SmallPayload();
       payload[payload.size() / 2] ^= 0x10;
       return payload;
     },
     1,
     {Player("error", MsgDamaged)},
     {"problem: the patcher refuses the payload: the SHA-1 at its end does not match"}},
    // What the POSIX patcher refuses before the first replace.
    {"TargetIsAFolder",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       std::filesystem::remove(setup.game + "/readme.txt");
       WriteHostFile(setup.game + "/readme.txt/inside.txt", "a folder's file");
       return SmallPayload();
     },
     1,
     {Player("error", MsgUnknownError)},
     {"write: readme.txt (10 bytes, replaces what stands there)",
      "problem: readme.txt: a folder stands there"}},
    {"RemovalInAFolderThatMayNotChange",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       WriteHostFile(setup.game + "/old/retired.dll", "retired");
       patchpack::PatchContents patch = SmallPatch();
       patch.removals.push_back("old\\retired.dll");
       if (!setup.locked.Lock(setup.game + "/old", setup.mounts)) return std::nullopt;
       return MakePayload(patch);
     },
     1,
     {Player("error", MsgUnknownError)},
     {"remove: old\\retired.dll", "problem: old\\retired.dll: its folder may not be changed"}},
    {"GameFolderThatMayNotBeWritten",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       if (!setup.locked.Lock(setup.game, setup.mounts)) return std::nullopt;
       return SmallPayload();
     },
     1,
     {Player("error", MsgWriteError)},
     {"problem: readme.txt: its temporary 'readme.txt.updtmp' cannot be created: the folder "
      "may not be written here"}},
    {"FileWhereAFolderGoes",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       WriteHostFile(setup.game + "/docs", "a file named like the new folder");
       return SmallPayload();
     },
     1,
     {Player("error", MsgWriteError)},
     {"cannot be created: something that is not a folder stands where the folder 'docs' would "
      "be"}},
    // A commit killed after it set the old archive aside and before its
    // replace: the patcher puts the archive back first, and installs.
    {"AsideLeftByAStoppedCommit",
     [](CaseSetup& setup) -> std::optional<std::vector<std::uint8_t>> {
       WriteSmallGame(setup.game);
       std::filesystem::rename(setup.game + "/data/pack.zip", setup.game + "/data/pack.zip.updold");
       WriteHostFile(setup.game + "/readme.txt.updold", "old readme");
       return SmallPayload();
     },
     0,
     {},
     {"note: data\\pack.zip.updold: the old file an install stopped during its commit set aside; "
      "the patcher puts it back as 'data\\pack.zip' first",
      "note: readme.txt.updold: the old file an install stopped during its commit set aside; the "
      "patcher removes it first",
      "rebuild: data\\pack.zip (1 new, 0 replaced, 1 dropped, 2 kept; "}},
    {"FullVolume",
     [](CaseSetup& setup)
         -> std::
             optional<std::vector<std::uint8_t>> {
               // 64 pages: the small game takes a few, the new file needs 80.
               const std::string volume = setup.temp + "/small";
               if (!setup.mounts.Tmpfs(volume, 64 * 4096)) return std::nullopt;
               setup.game = volume + "/game";
               WriteSmallGame(setup.game);
               patchpack::PatchContents patch = SmallPatch();
               patch.files.push_back({"big.dat", NoiseBytes(80 * 4096, 7), nullptr});
               return MakePayload(patch);
             },
     1,
     {Player("error", MsgWriteError)},
     {"write: big.dat (327680 bytes, new)", "problem: the game folder's volume lacks "}},
};

class CheckAgreement : public ::testing::TestWithParam<AgreementCase> {
 protected:
  TempFolder temp_;
  Mounts mounts_;
  LockedFolder locked_;
};

std::vector<std::string> PlayerLines(const std::vector<std::string>& lines) {
  std::vector<std::string> player;
  for (const std::string& line : lines) {
    if (line.rfind("ask: ", 0) == 0 || line.rfind("error: ", 0) == 0) player.push_back(line);
  }
  return player;
}

ProgramResult RunCheck(const std::string& program, const std::string& game,
                       const std::vector<std::string>& options = {}) {
  ProgramRun run;
  run.program = PATCHPACK_PROGRAM;
  run.args = {"check", program, game};
  run.args.insert(run.args.end(), options.begin(), options.end());
  run.folder = ".";
  run.env = {"PATH=/usr/bin:/bin"};
  return RunToEnd(run);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

TEST_P(CheckAgreement, EndsAsTheInstallEnds) {
  const AgreementCase& c = GetParam();
  CaseSetup setup{temp_.path(), temp_.path() + "/game", mounts_, locked_};
  const std::optional<std::vector<std::uint8_t>> payload = c.prepare(setup);
  if (!payload) GTEST_SKIP() << "needs mounts or permissions this process does not have";
  const std::string program = temp_.path() + "/patcher";
  WriteWrappedPatcher(program, *payload);

  const FolderSnapshot before = SnapshotFolder(setup.game);
  const ProgramResult check = RunCheck(program, setup.game);
  const std::vector<std::string> lines = check.Lines();
  EXPECT_EQ(FolderDifference(SnapshotFolder(setup.game), before), "")
      << "the dry run changed the folder";

  const std::string home = temp_.path() + "/home";
  std::filesystem::create_directories(home);
  const ProgramResult install =
      RunToEnd(PatcherRun(program, setup.game, home, temp_.path() + "/no-prefix", "y\n"));

  EXPECT_EQ(install.exit_status, c.exit_status) << install.output;
  EXPECT_EQ(check.exit_status, c.exit_status) << check.output;
  EXPECT_EQ(PlayerLines(install.Lines()), c.player_lines) << install.output;
  EXPECT_EQ(PlayerLines(lines), c.player_lines) << check.output;
  for (const std::string& piece : c.check_says) {
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(piece) != std::string::npos;
    EXPECT_TRUE(found) << "no line says '" << piece << "' in\n" << Joined(lines);
  }
  // Problems are exactly what fails an install.
  bool problem = false;
  for (const std::string& line : lines) problem = problem || line.rfind("problem: ", 0) == 0;
  EXPECT_EQ(problem, c.exit_status != 0) << check.output;
  EXPECT_EQ(lines.back(), c.exit_status == 0 ? "result: the patch would install"
                                             : "result: the patch would not install");
}

INSTANTIATE_TEST_SUITE_P(Folders, CheckAgreement, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sizes the dry run counts are those of the files the install writes.
TEST(CheckCounts, TheBytesTheInstallWrites) {
  TempFolder temp;
  const std::string game = temp.path() + "/game";
  WriteSmallGame(game);
  const std::string program = temp.path() + "/patcher";
  WriteWrappedPatcher(program, SmallPayload());
  const std::vector<std::string> lines = RunCheck(program, game).Lines();
  const std::string home = temp.path() + "/home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(RunToEnd(PatcherRun(program, game, home, temp.path() + "/no-prefix")).exit_status, 0);

  const std::regex write(R"(write: (.*) \((\d+) bytes, .*)");
  const std::regex rebuild(R"(rebuild: (.*) \(.*; (\d+) bytes\))");
  int sizes = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, write) && !std::regex_match(line, match, rebuild)) continue;
    std::string path = match[1];
    for (char& c : path) c = c == '\\' ? '/' : c;
    EXPECT_EQ(std::to_string(std::filesystem::file_size(game + "/" + path)), match[2].str())
        << line;
    ++sizes;
  }
  EXPECT_EQ(sizes, 3) << Joined(lines);
}

// Every name the dry run says the rebuild gives a kept entry is the name the
// install gives it; the names it says nothing about stay as they are; and
// names the game would not find (not Windows-1251 text, which the rebuild
// keeps as stored) are warned about.
TEST(CheckCounts, TheNamesTheRebuildWrites) {
  TempFolder temp;
  const std::string game = temp.path() + "/game";
  WriteSmallGame(game);
  const std::string utf8_name = "Текстуры/Ель.dds";  // as zip on Linux stores it
  const std::string cp1251_name = Utf8ToCp1251("Текстуры/Дуб.dds");
  std::vector<FixtureEntry> entries(5);
  entries[0].name = "Textures/ROCK.DDS";
  entries[1].name = "textures/grass.dds";
  entries[2].name = cp1251_name;
  entries[3].name = utf8_name;
  entries[4].name = "Текстуры/Сосна.dds";
  entries[4].central_extra = ExtraField(0x7075, std::string("\x01\0\0\0\0", 5) + entries[4].name);
  for (FixtureEntry& entry : entries) entry.bytes = "bytes of " + entry.name;
  WriteFixtureArchive(game + "/data/pack.zip", entries);
  patchpack::PatchContents patch;
  patch.version = 12;
  patch.archives = {{"data\\pack.zip", {{"added.txt", "added", nullptr}}, {}}};
  const std::string program = temp.path() + "/patcher";
  WriteWrappedPatcher(program, MakePayload(patch));

  const ProgramResult check = RunCheck(program, game, {"--verbose"});
  EXPECT_EQ(check.exit_status, 0) << check.output;
  const std::string home = temp.path() + "/home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(RunToEnd(PatcherRun(program, game, home, temp.path() + "/no-prefix")).exit_status, 0);
  std::set<std::string> written;
  for (const ArchiveEntry& entry : ReadArchive(game + "/data/pack.zip")) {
    written.insert(Cp1251ToUtf8(entry.first));
  }

  const std::regex renamed(R"(note: data\\pack\.zip: kept entry '([^']*)' becomes '([^']*)')");
  const std::regex foreign(R"(warning: data\\pack\.zip: kept entry '([^']*)' .*)");
  std::set<std::string> renamed_names;
  std::set<std::string> foreign_names;
  for (const std::string& line : check.Lines()) {
    std::smatch match;
    if (std::regex_match(line, match, renamed)) {
      renamed_names.insert(match[1]);
      EXPECT_EQ(written.count(match[2]), 1u) << line;
    } else if (std::regex_match(line, match, foreign)) {
      foreign_names.insert(match[1]);
    }
  }
  for (const FixtureEntry& entry : entries) {
    const std::string shown = Cp1251ToUtf8(entry.name);
    if (renamed_names.count(shown) == 0) EXPECT_EQ(written.count(shown), 1u) << shown;
  }
  EXPECT_EQ(renamed_names, (std::set<std::string>{"Textures/ROCK.DDS", Cp1251ToUtf8(cp1251_name)}));
  EXPECT_EQ(foreign_names,
            (std::set<std::string>{Cp1251ToUtf8(utf8_name), Cp1251ToUtf8(entries[4].name)}));
}

}  // namespace
}  // namespace patcher::testing
