/*
 * Runs the console patcher inside the test process from a ConsoleStartup made of a message table
 * and two streams, then checks the exit code and the printed text. A second group checks how the
 * Wine prefix is derived from WINEPREFIX and HOME; it changes the process environment and has to
 * put it back.
 */
#include "ui/console/console_startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/console/console_streams.h"
#include "tests/support/temp_folder.h"

namespace patcher {
namespace {

using testing::InputStream;
using testing::OutputStream;

TEST(ConsoleStartup, TooShortMessageTableEndsAtOnceAndSilently) {
  testing::TempFolder temp;
  // Both marker files are written first, so a missing game folder cannot be what ends the run.
  testing::WriteHostFile("gf.exe", "MZ");
  testing::WriteHostFile("data/game.ini", "");
  const std::uint8_t one_byte[] = {0xFF};
  for (std::size_t size : {0, 1}) {
    OutputStream out;
    InputStream in("");
    ConsoleStartup startup;
    startup.message_bytes = one_byte;
    startup.message_size = size;
    startup.out = out.get();
    startup.in = in.get();
    EXPECT_EQ(RunConsolePatcher(startup), kExitNoMessageTable);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(ConsoleStartup, MarkOnlyTableStillShowsThePrompt) {
  // Two bytes are a table whose texts are all empty.
  testing::TempFolder temp;
  const std::uint8_t mark[] = {0xFF, 0xFE};
  OutputStream out;
  InputStream in("");
  ConsoleStartup startup;
  startup.message_bytes = mark;
  startup.message_size = sizeof mark;
  startup.out = out.get();
  startup.in = in.get();
  EXPECT_EQ(RunConsolePatcher(startup), kExitNoGameFolder);
  // Sixteen characters reach just past the first "/" of the seed. The rest is the current
  // directory, which differs between runs.
  EXPECT_EQ(out.text().substr(0, 16), "choose: \nseed: /");
}

struct PrefixCase {
  const char* wineprefix;  // nullptr: unset
  const char* home;
  const char* expected;
};

class WinePrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(WinePrefix, ComesFromTheEnvironment) {
  const PrefixCase& c = GetParam();
  const char* old_prefix = std::getenv("WINEPREFIX");
  const char* old_home = std::getenv("HOME");
  // The values are copied before setenv or unsetenv can invalidate what getenv returned. The old
  // pointers are later used just for their null test, which tells an unset variable from an empty
  // one.
  const std::string saved_prefix = old_prefix ? old_prefix : "";
  const std::string saved_home = old_home ? old_home : "";
  c.wineprefix ? ::setenv("WINEPREFIX", c.wineprefix, 1) : ::unsetenv("WINEPREFIX");
  c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
  // A failed EXPECT does not leave the test, so the restoring lines below still run.
  EXPECT_EQ(WinePrefixFromEnvironment(), c.expected);
  old_prefix ? ::setenv("WINEPREFIX", saved_prefix.c_str(), 1) : ::unsetenv("WINEPREFIX");
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

// An empty WINEPREFIX counts as unset and falls back to HOME; with HOME unset or empty too, the
// prefix is empty.
INSTANTIATE_TEST_SUITE_P(Environments, WinePrefix,
                         ::testing::Values(PrefixCase{"/p", "/home/u", "/p"},
                                           PrefixCase{nullptr, "/home/u", "/home/u/.wine"},
                                           PrefixCase{"", "/home/u", "/home/u/.wine"},
                                           PrefixCase{nullptr, nullptr, ""},
                                           PrefixCase{nullptr, "", ""}));

}  // namespace
}  // namespace patcher
