/*
 * Pins down which names are accepted as paths inside the game folder, as targets to write, and as
 * names of archive entries. Two tables of named cases go through IsConfinedPath and
 * IsConfinedTarget together, one where both must refuse and one where both must accept. Separate
 * tests then cover the temporary suffixes, where those two checks differ, and IsSafeEntryName,
 * which has looser rules. Changing a rule usually means looking at both tables, since many
 * accepted names are near neighbours of refused ones.
 */
#include "install/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patcher {
namespace {

// `name` becomes part of the test's name, so it must be unique within its table and made of
// letters, digits and underscores only, as GoogleTest requires.
struct PathCase {
  const char* name;
  std::string path;
};

// GoogleTest finds this by argument type and uses it to print a parameter. Without it the struct
// would be shown as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; }

// Device names count in any case, in any component and with any extension: "lpt5.tar.gz" is
// refused for what stands before its first dot, and "con .txt" although a space comes before the
// dot. A colon is refused wherever it stands, which covers drives and streams alike.
class RefusedPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(RefusedPaths, AreNoConfinedPathNorTarget) {
  EXPECT_FALSE(IsConfinedPath(GetParam().path)) << GetParam().path;
  EXPECT_FALSE(IsConfinedTarget(GetParam().path)) << GetParam().path;
}

// Every way out of the game folder, and every name Windows would read as
// something other than the plain file it spells, wherever it stands in the
// path.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedPaths,
    ::testing::Values(
        PathCase{"Empty", ""}, PathCase{"Rooted", "\\file.txt"},
        PathCase{"RootedDeep", "\\data\\new\\deep\\file.txt"},
        PathCase{"ParentFirst", "..\\..\\x.dll"}, PathCase{"ParentInside", "data\\..\\..\\x.dll"},
        PathCase{"ParentLast", "data\\.."}, PathCase{"CurrentFolder", ".\\gf.exe"},
        PathCase{"CurrentFolderInside", "data\\.\\game.ini"}, PathCase{"DotAlone", "."},
        PathCase{"Doubled", "data\\\\game.ini"}, PathCase{"TrailingSeparator", "data\\"},
        PathCase{"Drive", "C:\\windows\\system32\\x.dll"}, PathCase{"DriveRelative", "C:x.dll"},
        PathCase{"DriveAlone", "C:"}, PathCase{"Unc", "\\\\server\\share\\x.dll"},
        PathCase{"LongPrefix", "\\\\?\\C:\\windows\\x.dll"},
        PathCase{"DevicePrefix", "\\\\.\\PhysicalDrive0"}, PathCase{"Stream", "gf.exe:s"},
        PathCase{"StreamInFolder", "data:s\\x.txt"}, PathCase{"StreamType", "gf.exe::$DATA"},
        PathCase{"Con", "CON"}, PathCase{"NulLower", "nul"}, PathCase{"PrnInFolder", "data\\prn"},
        PathCase{"AuxExtension", "aux.txt"}, PathCase{"Com1Extension", "COM1.txt"},
        PathCase{"Com9", "data\\com9"}, PathCase{"Lpt1", "LPT1"},
        PathCase{"Lpt5DoubleExtension", "lpt5.tar.gz"},
        PathCase{"DeviceWithSpaceBeforeExtension", "con .txt"},
        PathCase{"DeviceAsFolder", "NUL\\x.txt"}, PathCase{"ConIn", "CONIN$"},
        PathCase{"ConOut", "conout$.log"}, PathCase{"TrailingDot", "gf.exe."},
        PathCase{"TrailingDotFolder", "data.\\game.ini"}, PathCase{"TrailingSpace", "gf.exe "},
        PathCase{"TrailingSpaceFolder", "data \\game.ini"},
        PathCase{"ForwardSlash", "data/game.ini"}, PathCase{"ForwardSlashParent", "a/../../x"},
        PathCase{"ForwardSlashRoot", "/etc/passwd"}, PathCase{"Tab", "a\tb.txt"},
        PathCase{"NewLine", "a\nb.txt"}, PathCase{"Escape", "data\\\x1B.txt"},
        PathCase{"UndefinedCp1251Byte", "a\x98.txt"}, PathCase{"Star", "*.dll"},
        PathCase{"Question", "gf?.exe"}, PathCase{"Quote", "a\"b"}, PathCase{"Less", "a<b"},
        PathCase{"Greater", "a>b"}, PathCase{"Pipe", "a|b"}),
    CaseName);

// These mark where the refusals end. COM1 and COM9 are devices but COM0 and COM10 are not;
// "file.con" has the device word only as its extension; "a..b.txt" holds two dots without being a
// parent step; a leading space is kept while a trailing one is refused.
class AcceptedPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(AcceptedPaths, AreConfinedPathsAndTargets) {
  EXPECT_TRUE(IsConfinedPath(GetParam().path)) << GetParam().path;
  EXPECT_TRUE(IsConfinedTarget(GetParam().path)) << GetParam().path;
}

// Plain names, however close to a refused one.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedPaths,
    ::testing::Values(PathCase{"File", "gf.exe"}, PathCase{"Nested", "data\\new\\deep\\file.txt"},
                      PathCase{"Cyrillic", "data\\\xD1\xEF\xF0\xE0\xE2\xEA\xE0.txt"},
                      PathCase{"DotFirst", ".hidden"}, PathCase{"DotsInside", "a..b.txt"},
                      PathCase{"ThreeDotsThenName", "...x"}, PathCase{"SpaceInside", "my file.txt"},
                      PathCase{"SpaceFirst", " lead.txt"}, PathCase{"NoExtension", "README"},
                      PathCase{"DeviceLikeLonger", "CONSOLE.txt"}, PathCase{"DeviceInside", "xcon"},
                      PathCase{"DeviceAfterDot", "file.con"}, PathCase{"Com0", "COM0"},
                      PathCase{"Com10", "COM10.txt"}, PathCase{"LptLetter", "LPTX"},
                      PathCase{"Dollar", "CONIN$x"}, PathCase{"Suffix", "x.updtmp.txt"},
                      PathCase{"HighBytes", "\xFF\xC0\xA0\x80"}, PathCase{"Delete", "a\x7F"}),
    CaseName);

// The only names here on which the two checks disagree: they stay inside the folder but end in a
// suffix kept for the installer's own files. The suffix matches in any letter case, and also when
// nothing stands before it. It counts only at the end, so "x.updtmp.txt" remains a valid target.
TEST(PathRules, TargetsMayNotNameATemporaryOrAnOldFileSetAside) {
  for (const std::string path : {"gf.exe.updtmp", "data\\pack.zip.UPDTMP", ".UpdTmp",
                                 "gf.exe.updold", "data\\pack.zip.UpdOld"}) {
    EXPECT_TRUE(IsConfinedPath(path)) << path;
    EXPECT_FALSE(IsConfinedTarget(path)) << path;
  }
}

// New archive entries: what would put an extracted file outside the folder
// it is extracted to is refused; everything else stays as the author wrote it.
TEST(PathRules, EntryNamesThatLeaveTheArchiveAreRefused) {
  // Both slashes separate components here, and a ".." component is refused even where the path
  // would end up inside again, as in "a/../b".
  for (const std::string name :
       {"", "/abs/evil", "\\abs\\evil", "C:\\win\\evil", "c:evil", "../../evil.txt", "..\\evil.txt",
        "a/../b", "a\\..\\b", "..", "a/..", "a/b/.."}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
  }
  // Dots that are only part of a name pass, as does a folder entry ending in a slash. "1:2.txt"
  // passes while "c:evil" does not: a digit before the colon names no drive.
  for (const std::string name : {"a.txt", "textures/tree.dds", "textures\\tree.dds", "dir/",
                                 "a..b/c", "..a", "a/..b", "a/b..", "...", "1:2.txt"}) {
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
  }
}

}  // namespace
}  // namespace patcher
