/*
 * Checks how raw resource bytes become the table of message texts. Most tests build their input
 * with Resource, pass it through Load and compare entries by MessageId; the last one loads the
 * embedded table instead. An entry that was never filled and one filled with an empty text both
 * read as empty, so the parameterised cases check IsSet as well as Text.
 */
#include "ui/message_table.h"
#include "resources/embedded_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patcher {
namespace {

// Resource bytes: the two leading bytes, then each unit little-endian.
std::vector<std::uint8_t> Resource(const std::u16string& units, std::uint8_t mark0 = 0xFF,
                                   std::uint8_t mark1 = 0xFE) {
  // The low byte goes first, so u"a" gives FF FE 61 00 with the default mark.
  std::vector<std::uint8_t> bytes{mark0, mark1};
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

MessageTable Load(const std::vector<std::uint8_t>& bytes) {
  return LoadMessageTable(bytes.data(), bytes.size());
}

struct Case {
  // Becomes the test name's suffix, so it must be unique and made of letters and digits.
  const char* name;
  std::u16string data;
  std::vector<std::u16string> expected;  // entries 0.. that are set; the rest unset
};

class MessageTableCases : public ::testing::TestWithParam<Case> {};

TEST_P(MessageTableCases, FillsExactlyTheExpectedEntries) {
  const Case& c = GetParam();
  // The resource vector is gone after this statement, so the checks below also need the table to
  // hold on to its texts.
  MessageTable table = Load(Resource(c.data));
  // Goes through the whole table, not just the expected part, so a line that fills one entry too
  // many is noticed.
  for (int i = 0; i < kMessageCount; ++i) {
    auto id = static_cast<MessageId>(i);
    if (i < static_cast<int>(c.expected.size())) {
      ASSERT_TRUE(table.IsSet(id)) << "entry " << i;
      EXPECT_EQ(std::u16string(table.Text(id)), c.expected[i]) << "entry " << i;
    } else {
      EXPECT_FALSE(table.IsSet(id)) << "entry " << i;
      EXPECT_EQ(std::u16string(table.Text(id)), u"") << "entry " << i;
    }
  }
}

// A line ends at CR and the unit after it is dropped unseen, so "ab\rXcd" loses its X. A CR LF at
// the end still starts another, empty line, while a CR with nothing after it does not. Empty data
// sets entry 0 to an empty text.
INSTANTIATE_TEST_SUITE_P(
    Lines, MessageTableCases,
    ::testing::Values(
        Case{"MarkOnly", u"", {u""}}, Case{"OneLine", u"abc", {u"abc"}},
        Case{"TwoLines", u"ab\r\ncd", {u"ab", u"cd"}},
        Case{"TrailingCrLfGivesOneMoreEmptyText", u"ab\r\ncd\r\n", {u"ab", u"cd", u""}},
        Case{"TwoCrLfInARowGiveAnEmptyLine", u"a\r\n\r\nb", {u"a", u"", u"b"}},
        Case{"LoneLfIsText", u"a\nb\r\nc", {u"a\nb", u"c"}},
        Case{"UnitAfterCrIsSkippedWhateverItIs", u"ab\rXcd", {u"ab", u"cd"}},
        Case{"CrAsLastUnitEndsTheTable", u"ab\r", {u"ab"}},
        Case{"ThirteenthLineIgnored",
             u"0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13",
             {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 'A' and 'B' stand where the mark would be; the first text must be "x", without them and without
// an error.
TEST(MessageTable, FirstTwoBytesAreSkippedUnexamined) {
  MessageTable table = Load(Resource(u"x\r\ny", 'A', 'B'));
  EXPECT_EQ(std::u16string(table.Text(MsgUnpacking)), u"x");
  EXPECT_EQ(std::u16string(table.Text(MsgInstalling)), u"y");
}

TEST(MessageTable, OddFinalByteIsIgnored) {
  std::vector<std::uint8_t> bytes = Resource(u"ab");
  // Makes 7 bytes: the mark, two units and half a unit. Reading that half as a unit would need a
  // byte past the end.
  bytes.push_back(0x41);
  MessageTable table = Load(bytes);
  EXPECT_EQ(std::u16string(table.Text(MsgUnpacking)), u"ab");
  EXPECT_FALSE(table.IsSet(MsgInstalling));
}

TEST(MessageTable, DeliveredFileHoldsTheTwelveTexts) {
  MessageTable table =
      LoadMessageTable(embedded::message_table_bytes, embedded::message_table_bytes_size);
  // In MessageId order, since the loop below uses the index as the id.
  const char16_t* expected[kMessageCount] = {
      u"Распаковка данных...",
      u"Идет установка патча. Пожалуйста, подождите...",
      u"Отмена",
      u"Установка патча успешно завершена!",
      u"Закрыть",
      u"Файл поврежден! Установка невозможна.",
      u"Неизвестная ошибка",
      u"Ошибка записи во временный файл. Возможно не хватает места на диске, на котором "
      u"расположена папка с игрой.",
      u"Данный патч предназначен только для русской версии!",
      u"Патч уже установлен! Хотите переустановить патч?",
      u"Установщик обнаружил, что уже установлена более новая версия. Все равно продолжить?",
      u"Укажите папку с игрой для установки патча:",
  };
  // An assertion that stops the test, because the reads at 0, 1 and size - 2 need two bytes.
  ASSERT_GE(embedded::message_table_bytes_size, 2u);
  EXPECT_EQ(embedded::message_table_bytes[0], 0xFF);
  EXPECT_EQ(embedded::message_table_bytes[1], 0xFE);
  for (int i = 0; i < kMessageCount; ++i) {
    EXPECT_EQ(std::u16string(table.Text(static_cast<MessageId>(i))), expected[i]) << i;
  }
  // No line break after the last text.
  const auto size = embedded::message_table_bytes_size;
  // The comparison above cannot notice a final CR LF: it would only start a thirteenth line, which
  // the table ignores. So the last unit is checked for a line feed, bytes 0A 00.
  EXPECT_FALSE(embedded::message_table_bytes[size - 2] == '\n' &&
               embedded::message_table_bytes[size - 1] == 0);
}

}  // namespace
}  // namespace patcher
