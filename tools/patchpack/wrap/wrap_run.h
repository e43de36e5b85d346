#pragma once

// `patchpack wrap` once its arguments are parsed: checks the payload as the
// patcher would while streaming it, writes the program with the payload
// streamed into it, and says what it did.

#include <cstdio>
#include <string>

#include "tools/patchpack/wrap/win32_capacity.h"
#include "ui/message_table.h"

namespace patchpack {

struct WrapOptions {
  std::string payload;
  std::string target;  // "linux", "win32" or "win64"
  std::string out;
  std::string stub;  // empty: the default stub for the target
  std::string description, product, company, copyright;
  bool company_given = false;
  bool strict = false;  // a warning is an error
};

// Writes the program and its report to `out` (what it used and made) and
// `err` (refusals, warnings, failures); returns the exit status: 0 written,
// 1 refused or failed (nothing written). `capacity` is the 32-bit program's
// (kWin32Capacity; tests make it small).
int RunWrap(const WrapOptions& options, const patcher::MessageTable& messages,
            const Win32Capacity& capacity, std::FILE* out, std::FILE* err);

}  // namespace patchpack
