#pragma once

// What the rebuild makes of the names of an archive's entries, for `diff`
// and every other command that tells what a patch does to the players'
// archives. The rule is the rebuild's own (install/entry_name_kind.h):
// Windows-1251 names are lower-cased, others kept as stored.

#include <string>

#include "install/entry_name_kind.h"
#include "tools/patchpack/authoring/zip_reader.h"

namespace patchpack {

patcher::EntryNameKind NameKind(const ZipEntryInfo& entry);

// The name the rebuild writes for `entry` when it keeps it from the player's
// archive: lower-cased as Windows-1251, or the stored bytes when they are not
// Windows-1251 text. `diff` matches OLD's and NEW's entries by it and sends
// a new entry under it, so that it replaces the old one.
std::string RebuiltName(const ZipEntryInfo& entry);

// Why the game would not find `entry` by its name, a warning's reason
// following "WHAT entry" ("added", "changed", "kept"), or "" for a
// Windows-1251 name. For a kept entry it also says that the rebuild keeps
// the name as stored.
std::string NameWarning(const std::string& what, const ZipEntryInfo& entry);

}  // namespace patchpack
