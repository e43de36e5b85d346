/*
 * Follows the folder prompt from the seed text, through the two lines shown, to the host folder
 * made from the answer. CutSeed and ApplyFolderAnswerRules are checked as plain text functions,
 * and the fixture runs AskForGameFolder over streams. An empty result means that no folder was
 * chosen.
 */
#include "ui/console/folder_prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/console/console_streams.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "ui/text_encoding.h"

namespace patcher {
namespace {

using testing::InputStream;
using testing::OutputStream;

struct TextCase {
  const char* given;
  const char* expected;
};

class SeedCut : public ::testing::TestWithParam<TextCase> {};

TEST_P(SeedCut, KeepsTheTextBeforeTheFirstQuestionMark) {
  EXPECT_EQ(CutSeed(GetParam().given), GetParam().expected);
}

// A leading question mark leaves an empty seed, and with several marks the first one decides.
INSTANTIATE_TEST_SUITE_P(Seeds, SeedCut,
                         ::testing::Values(TextCase{"D:\\Games\\X?E:\\Other", "D:\\Games\\X"},
                                           TextCase{"D:\\Games\\X", "D:\\Games\\X"},
                                           TextCase{"?E:\\Other", ""}, TextCase{"a?b?c", "a"},
                                           TextCase{"", ""}));

class AnswerRules : public ::testing::TestWithParam<TextCase> {};

TEST_P(AnswerRules, AsThePickerAppliesThem) {
  EXPECT_EQ(ApplyFolderAnswerRules(GetParam().given), GetParam().expected);
}

// One trailing separator is dropped, and what remains must still contain a separator. So "C:\"
// becomes "C:" and is refused, "game/" becomes "game" and is refused, but "./game" passes.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerRules,
    ::testing::Values(TextCase{"C:\\Games\\X", "C:\\Games\\X"},
                      TextCase{"C:\\Games\\X\\", "C:\\Games\\X"},
                      TextCase{"C:\\Games\\X\\\\", "C:\\Games\\X\\"},  // only one is removed
                      TextCase{"C:\\", ""},                            // a drive's root
                      TextCase{"C:", ""}, TextCase{"C:/Games/", "C:/Games"},
                      TextCase{"\\\\server\\share", "\\\\server\\share"},
                      TextCase{"/home/u/game/", "/home/u/game"},
                      TextCase{"/home/u/game", "/home/u/game"}, TextCase{"/", ""},
                      TextCase{"game", ""}, TextCase{"game/", ""}, TextCase{"./game", "./game"},
                      // A backslash is part of a host name, not a separator.
                      TextCase{"game\\", ""}, TextCase{"a\\b", ""}, TextCase{"", ""}));

class FolderPrompt : public ::testing::Test {
 protected:
  // Each call reads from a fresh input, while out_ keeps collecting, so a test that compares the
  // output should ask once.
  std::string Ask(const std::string& answer, const std::string& seed = "") {
    InputStream in(answer);
    result_ = AskForGameFolder(out_.get(), in.get(), testing::TestMessages(), seed, "/prefix");
    return result_;
  }
  std::string Title() { return Utf16ToUtf8(testing::TestMessages().Text(MsgChooseFolder)); }

  testing::TempFolder temp_;
  OutputStream out_;
  std::string result_;
};

TEST_F(FolderPrompt, ShowsTheTitleAndTheSeed) {
  // The seed goes in as CP1251 bytes and is shown as UTF-8.
  Ask("", Utf8ToCp1251("D:\\Игры\\X"));
  EXPECT_EQ(out_.text(), "choose: " + Title() + "\nseed: D:\\Игры\\X\n");
}

TEST_F(FolderPrompt, SeedStaysOnItsLine) {
  // CR and LF each become one space, so "\r\n" leaves two. A raw line break would split the seed
  // over two output lines.
  Ask("", "D:\\a\nb\r\nc");
  EXPECT_EQ(out_.text(), "choose: " + Title() + "\nseed: D:\\a b  c\n");
}

TEST_F(FolderPrompt, EmptySeedShowsTheCurrentDirectory) {
  Ask("");
  EXPECT_EQ(out_.text(),
            "choose: " + Title() + "\nseed: " + std::filesystem::current_path().string() + "\n");
}

TEST_F(FolderPrompt, HostPathAnswerIsTakenAsItStands) {
  EXPECT_EQ(Ask("/games/Глиммерфен/\n"), "/games/Глиммерфен");
}

TEST_F(FolderPrompt, WindowsPathAnswerIsMappedThroughDosDevices) {
  // The line end goes first, then the trailing backslash, and then "C:\Games\X" is mapped below
  // "/prefix".
  EXPECT_EQ(Ask("C:\\Games\\X\\\r\n"), "/prefix/dosdevices/c:/Games/X");
}

TEST_F(FolderPrompt, NoFolderAnswers) {
  // In order: end of input, an empty line, a drive's root, and a name without a separator.
  EXPECT_EQ(Ask(""), "");
  EXPECT_EQ(Ask("\n"), "");
  EXPECT_EQ(Ask("C:\\\n"), "");
  EXPECT_EQ(Ask("game\n"), "");
}

}  // namespace
}  // namespace patcher
