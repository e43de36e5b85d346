#pragma once

// What the rebuild makes of the name of an old entry it keeps. Every kept
// name goes through this one function, so that `check` follows the
// rebuild's rule, whatever it is, in one place.

#include <cstdint>
#include <string>
#include <string_view>

#include "install/install_worker.h"

namespace patchpack {

enum class KeptNameChange {
  kUnchanged,  // written as stored
  kRenamed,    // lower-cased: another name for the same text
  kDamaged,    // written as bytes that no longer read as the stored name
};

struct KeptName {
  std::string written;  // the name in the rebuilt archive
  KeptNameChange change = KeptNameChange::kUnchanged;
  std::string why;  // for kDamaged: what the stored name is, in English
};

// The rebuild lower-cases every kept name as Windows-1251 text (`lower`) and
// writes it without the old entry's UTF-8 flag and extra fields. That is a
// rename for ASCII and Windows-1251 names, and damage for a name in another
// encoding that is not ASCII: one flagged UTF-8 (bit 11) or carrying a
// Unicode path extra field (0x7075), whose marks are lost, and an unmarked
// one that is UTF-8 text or holds bytes Windows-1251 text never does (control
// bytes, 0x98) when the lower-casing changes its bytes. `flag` and
// `central_extra` are the entry's in the central directory.
KeptName DescribeKeptName(const std::string& stored, std::uint16_t flag,
                          std::string_view central_extra, patcher::LowerCaseName lower);

}  // namespace patchpack
