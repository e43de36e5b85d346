// patcher for Linux: the patch installer with console stand-ins for the
// progress dialog, the folder picker and the registry. It takes no command
// line; the dialog's lines go to standard output, answers come from standard
// input.
#include <csignal>

#include "resources/embedded_messages.h"
#include "ui/console/console_startup.h"

int main() {
  // A reader that goes away must not kill an install half-way; the lines it
  // would have read are simply lost.
  std::signal(SIGPIPE, SIG_IGN);

  patcher::ConsoleStartup startup;
  startup.message_bytes = patcher::embedded::message_table_bytes;
  startup.message_size = patcher::embedded::message_table_bytes_size;
  startup.wine_prefix = patcher::WinePrefixFromEnvironment();
  return patcher::RunConsolePatcher(startup);
}
