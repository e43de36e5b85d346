/*
 * Exercises the console's line protocol in both directions: tagged UTF-8 lines go to a stream kept
 * in memory, answers are read back line by line, and an answer is judged as yes or no. Reads in
 * one test share a stream, so each expectation starts where the previous read stopped.
 */
#include "ui/console/console_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/console/console_streams.h"

namespace patcher {
namespace {

using testing::InputStream;
using testing::OutputStream;

TEST(ConsoleLines, WritesTaggedUtf8Lines) {
  OutputStream out;
  WriteTaggedLine(out.get(), "status", u"Распаковка данных...");
  // A null UTF-16 text still yields a complete line, "button: ", with nothing after the space.
  WriteTaggedLine(out.get(), "button", static_cast<const char16_t*>(nullptr));
  WriteTaggedLine(out.get(), "seed", std::string("D:\\Games"));
  EXPECT_EQ(out.text(), "status: Распаковка данных...\nbutton: \nseed: D:\\Games\n");
}

TEST(ConsoleLines, ReadsLinesWithoutTheirEnds) {
  // An empty line gives an empty string, while the end of input gives nullopt, so a caller can
  // tell the two apart.
  InputStream in("first\nsecond\r\n\nlast without end");
  EXPECT_EQ(ReadAnswerLine(in.get()), "first");
  EXPECT_EQ(ReadAnswerLine(in.get()), "second");
  EXPECT_EQ(ReadAnswerLine(in.get()), "");
  EXPECT_EQ(ReadAnswerLine(in.get()), "last without end");
  EXPECT_EQ(ReadAnswerLine(in.get()), std::nullopt);
}

TEST(ConsoleLines, RefusesAnOverlongLineAndGoesOnAfterIt) {
  // The first line is one byte over the limit and the second exactly at it, so the limit is
  // inclusive. The refused line must be consumed up to its end, or its remainder would be read as
  // the next answer.
  InputStream in(std::string(kMaxAnswerLine + 1, 'a') + "\n" + std::string(kMaxAnswerLine, 'b') +
                 "\nnext\n");
  EXPECT_EQ(ReadAnswerLine(in.get()), std::nullopt);
  EXPECT_EQ(ReadAnswerLine(in.get()), std::string(kMaxAnswerLine, 'b'));
  EXPECT_EQ(ReadAnswerLine(in.get()), "next");
}

struct AnswerCase {
  std::optional<std::string> line;
  bool yes;
};

class YesAnswer : public ::testing::TestWithParam<AnswerCase> {};

// The match is exact apart from case: nothing is trimmed, and the end of input (nullopt) counts as
// no.
TEST_P(YesAnswer, OnlyYOrYesInAnyCase) { EXPECT_EQ(IsYesAnswer(GetParam().line), GetParam().yes); }

INSTANTIATE_TEST_SUITE_P(Answers, YesAnswer,
                         ::testing::Values(AnswerCase{"y", true}, AnswerCase{"Y", true},
                                           AnswerCase{"yes", true}, AnswerCase{"YeS", true},
                                           AnswerCase{"n", false}, AnswerCase{"no", false},
                                           AnswerCase{"", false}, AnswerCase{" y", false},
                                           AnswerCase{"yes ", false}, AnswerCase{"yess", false},
                                           AnswerCase{"да", false},
                                           AnswerCase{std::nullopt, false}));

}  // namespace
}  // namespace patcher
