/*
 * Defines the one shared copy of the header's extern objects.
 */
#include "ui/win32/program_state.h"

namespace patcher::win32 {

MessageTable g_messages;
DialogFlags g_flags;
// Every callback is null until start-up fills it.
zlib_filefunc_def g_file_functions{};

}  // namespace patcher::win32
