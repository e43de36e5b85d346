/*
 * Checks how names written in UTF-8 become the Windows-1251 bytes stored in a container, and with
 * which exact message a name is refused. Game paths go through ToContainerPath, which turns '/'
 * into '\' and keeps letter case. Archive entry names go through ToEntryName, which leaves
 * separators alone and refuses capitals. Both return a ConvertedName that carries either the bytes
 * or an error text. The messages are compared in full, so a change of wording has to be made here
 * too.
 */
#include "tools/patchpack/authoring/container_names.h"

#include <gtest/gtest.h>

namespace patchpack {
namespace {

// One input with its expected outcome, used for both kinds of name.
struct PathCase {
  // Being a C string, this cannot carry a zero byte, so names with one have a test of their own
  // below.
  const char* input;     // UTF-8, as a manifest or a host tree gives it
  std::string expected;  // the container's bytes, or the error
  bool ok;
};

// Several rows differ by one character to pin where a rule begins. "a:b/c" has its colon in second
// place and counts as a drive prefix, while "ab:c" is refused for the character itself. "..x/y"
// passes because "..x" is an ordinary name, but "..x/y.." fails on the dots that end its last
// part.
TEST(ContainerPathTest, ConvertsOrRefusesEachPath) {
  const PathCase cases[] = {
      {"gf.exe", "gf.exe", true},
      {"data/textures.zip", "data\\textures.zip", true},
      {"data\\sub/x.txt", "data\\sub\\x.txt", true},
      {"Data/Readme.TXT", "Data\\Readme.TXT", true},  // paths keep their case
      {"my folder/a b.txt", "my folder\\a b.txt", true},
      {"..x/y..", "has a name ending in a dot or a space, which Windows would drop", false},
      {"..x/y", "..x\\y", true},
      // "Папка/ё.txt" in Windows-1251.
      {"\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD1\x91.txt", "\xCF\xE0\xEF\xEA\xE0\\\xB8.txt",
       true},
      {"", "is empty", false},
      {"/etc/passwd", "is absolute; paths are relative to the game folder", false},
      {"\\\\server\\share", "is absolute; paths are relative to the game folder", false},
      {"C:/game/gf.exe", "has a drive prefix; paths are relative to the game folder", false},
      {"c:gf.exe", "has a drive prefix; paths are relative to the game folder", false},
      {"../gf.exe", "has a '..' component, which would leave the game folder", false},
      {"data/../../gf.exe", "has a '..' component, which would leave the game folder", false},
      {"data/..", "has a '..' component, which would leave the game folder", false},
      {"./gf.exe", "has a '.' component", false},
      {"data//gf.exe", "has an empty folder name", false},
      {"data/", "has an empty folder name", false},
      {"a|b", "has the character '|', which Windows does not allow in file names", false},
      {"what?.txt", "has the character '?', which Windows does not allow in file names", false},
      {"a:b/c", "has a drive prefix; paths are relative to the game folder", false},
      {"ab:c", "has the character ':', which Windows does not allow in file names", false},
      {"tab\there", "has the character 0x09, which Windows does not allow in file names", false},
      {"name.", "has a name ending in a dot or a space, which Windows would drop", false},
      {"folder /x", "has a name ending in a dot or a space, which Windows would drop", false},
      {"\xCE\xA9.txt", "has the character '\xCE\xA9' (U+03A9), which Windows-1251 cannot hold",
       false},
      {"\xE2\x82\xAC.txt", "\x88.txt", true},  // the euro sign is 0x88
      {"\xFF.txt", "is not valid UTF-8", false},
      {"\xC0\xAF.txt", "is not valid UTF-8", false},      // an overlong '/'
      {"\xED\xA0\x80.txt", "is not valid UTF-8", false},  // a surrogate
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.input);
    const ConvertedName name = ToContainerPath(c.input);
    if (c.ok) {
      // Checking the error first makes an unexpected refusal show its reason, not just a mismatch
      // in the bytes.
      EXPECT_EQ(name.error, "");
      EXPECT_EQ(name.bytes, c.expected);
    } else {
      EXPECT_EQ(name.error, c.expected);
    }
  }
}

TEST(ContainerPathTest, RefusesZeroBytes) {
  // The explicit length 3 keeps the zero byte and the "b" after it; without it the string would be
  // just "a", a valid name.
  EXPECT_EQ(ToContainerPath(std::string("a\0b", 3)).error, "contains a zero byte");
  EXPECT_EQ(ToEntryName(std::string("a\0b", 3)).error, "contains a zero byte");
}

// A refusal for capitals also offers the spelling to use, in UTF-8 like the input:
// "Icons/sword.dds" gets 'icons/sword.dds'. The Cyrillic row shows that lower-casing reaches
// beyond ASCII. Unsafe names share one message, whether they climb with '..', start with '/' or
// name a drive.
TEST(EntryNameTest, KeepsLowerCaseNamesExactlyAndRefusesUpperCase) {
  const PathCase cases[] = {
      {"icons/sword.dds", "icons/sword.dds", true},
      {"a\\b.txt", "a\\b.txt", true},  // entry names keep their separators
      {"with space.txt", "with space.txt", true},
      // "данные" in Windows-1251.
      {"\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5", "\xE4\xE0\xED\xED\xFB\xE5", true},
      {"Icons/sword.dds",
       "has upper-case letters; the rebuild lower-cases old entry names, so it could never match "
       "one (write 'icons/sword.dds')",
       false},
      // "ДАННЫЕ": Cyrillic capitals are lower-cased by the rebuild too.
      {"\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95",
       "has upper-case letters; the rebuild lower-cases old entry names, so it could never match "
       "one (write '\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5')",
       false},
      {"", "is empty", false},
      {"../../evil.txt", kUnsafeEntryName, false},
      {"/abs/evil", kUnsafeEntryName, false},
      {"c:\\win\\evil", kUnsafeEntryName, false},
      {"a/../b", kUnsafeEntryName, false},
      {"\xCE\xA9", "has the character '\xCE\xA9' (U+03A9), which Windows-1251 cannot hold", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.input);
    const ConvertedName name = ToEntryName(c.input);
    // One expected string serves both outcomes, so the flag is checked separately on the next line
    // to make sure that ok() agrees with the side that was compared.
    EXPECT_EQ(c.ok ? name.bytes : name.error, c.expected);
    EXPECT_EQ(name.ok(), c.ok);
  }
}

}  // namespace
}  // namespace patchpack
