#pragma once

// <windows.h> for the program's own files. Its macros CreateFile and
// ReplaceFile would rename the file-system seam's methods of the same names
// in some files and not in others, so they go; the code calls the A forms.
#include <windows.h>

#undef CreateFile
#undef ReplaceFile
