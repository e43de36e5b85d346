#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace patcher {

// Exit statuses of the Linux program.
inline constexpr int kExitInstalled = 0;
inline constexpr int kExitNotInstalled = 1;  // failed, declined or cancelled
inline constexpr int kExitNoGameFolder = 2;  // nothing done: no folder found, chosen or entered
inline constexpr int kExitNoMessageTable = 255;

// What start-up takes from the process.
struct ConsoleStartup {
  const std::uint8_t* message_bytes = nullptr;  // the message table as embedded
  std::size_t message_size = 0;
  std::string wine_prefix;  // empty: there is no registry to read
  std::FILE* out = stdout;
  std::FILE* in = stdin;
};

// The Wine prefix a Wine program of this user would see: $WINEPREFIX, else
// $HOME/.wine; empty when neither is set.
std::string WinePrefixFromEnvironment();

// The whole program: loads the message table, finds the game folder, makes
// it the current directory and runs the install behind the console dialog.
// Returns the exit status.
int RunConsolePatcher(const ConsoleStartup& startup);

}  // namespace patcher
