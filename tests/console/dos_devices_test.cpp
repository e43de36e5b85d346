/*
 * Pins down how Windows paths turn into host paths below a Wine prefix's dosdevices folder, and
 * which paths count as drive paths. Results are compared as text, and the tests create no folders.
 */
#include "ui/console/dos_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace patcher {
namespace {

struct MappingCase {
  const char* path;
  std::optional<std::string> host;
};

class DosDevicesMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(DosDevicesMapping, MapsUnderThePrefix) {
  EXPECT_EQ(MapWindowsPath("/home/u/.wine", GetParam().path), GetParam().host);
}

// Drive letters are lowered and a share goes under "unc". "C:Games" is taken from the drive's
// root, giving "c:/Games". Relative paths are left outside the prefix, and "1:" is one of them
// because a digit is no drive letter. A path that starts with one separator, or with two forward
// slashes, has no mapping.
INSTANTIATE_TEST_SUITE_P(
    Paths, DosDevicesMapping,
    ::testing::Values(
        MappingCase{"C:\\Games\\X\\gf.exe", "/home/u/.wine/dosdevices/c:/Games/X/gf.exe"},
        MappingCase{"d:\\Games", "/home/u/.wine/dosdevices/d:/Games"},
        MappingCase{"C:/Games/X", "/home/u/.wine/dosdevices/c:/Games/X"},
        MappingCase{"C:", "/home/u/.wine/dosdevices/c:"},
        MappingCase{"C:\\", "/home/u/.wine/dosdevices/c:/"},
        MappingCase{"C:Games", "/home/u/.wine/dosdevices/c:/Games"},
        MappingCase{"Z:\\home\\u\\Игры", "/home/u/.wine/dosdevices/z:/home/u/Игры"},
        MappingCase{"\\\\server\\share\\X", "/home/u/.wine/dosdevices/unc/server/share/X"},
        MappingCase{"Games\\X", "Games/X"}, MappingCase{"gf.exe", "gf.exe"},
        MappingCase{"\\Games\\X", std::nullopt}, MappingCase{"/Games/X", std::nullopt},
        MappingCase{"//server/share", std::nullopt}, MappingCase{"1:\\Games", "1:/Games"}));

// Without a prefix, drive and share paths give nullopt instead of a path starting at
// "/dosdevices"; relative paths still convert.
TEST(DosDevices, DrivePathsNeedAPrefix) {
  EXPECT_EQ(MapWindowsPath("", "C:\\Games"), std::nullopt);
  EXPECT_EQ(MapWindowsPath("", "\\\\server\\share"), std::nullopt);
  EXPECT_EQ(MapWindowsPath("", "Games\\X"), "Games/X");
}

TEST(DosDevices, TellsDrivePathsFromHostPaths) {
  EXPECT_TRUE(IsDrivePath("C:\\Games"));
  EXPECT_TRUE(IsDrivePath("c:"));
  // A share counts as a drive path although it has no letter.
  EXPECT_TRUE(IsDrivePath("\\\\server\\share"));
  EXPECT_FALSE(IsDrivePath("/home/u/game"));
  EXPECT_FALSE(IsDrivePath("game/sub"));
  EXPECT_FALSE(IsDrivePath("1:\\Games"));
  EXPECT_FALSE(IsDrivePath(""));
}

}  // namespace
}  // namespace patcher
