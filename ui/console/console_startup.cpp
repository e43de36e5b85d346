#include "ui/console/console_startup.h"

#include <cstdlib>

#include <unistd.h>

#include "payload/payload_source.h"
#include "ui/console/game_folder.h"
#include "ui/console/posix_file_system.h"
#include "ui/console/progress_run.h"
#include "ui/message_table.h"

namespace patcher {

std::string WinePrefixFromEnvironment() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.wine";
  return std::string();
}

int RunConsolePatcher(const ConsoleStartup& startup) {
  // Shorter than its byte-order mark is no message table; nothing can be
  // shown without one.
  if (startup.message_bytes == nullptr || startup.message_size < 2) return kExitNoMessageTable;
  const MessageTable messages = LoadMessageTable(startup.message_bytes, startup.message_size);

  const std::string folder =
      FindGameFolder(GameFolderSources{startup.wine_prefix, messages, startup.out, startup.in});
  if (folder.empty()) return kExitNoGameFolder;
  // A folder that cannot be entered gets nothing installed, rather than the
  // patch landing in whatever the current directory happens to be.
  if (folder != "." && ::chdir(folder.c_str()) != 0) return kExitNoGameFolder;

  PosixFileSystem files;
  const int end_code =
      RunProgressDialog(messages, files, LoadPayloadResource, startup.out, startup.in);
  return end_code == kDialogClosedAfterSuccess ? kExitInstalled : kExitNotInstalled;
}

}  // namespace patcher
