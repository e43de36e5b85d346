/*
 * Works out the name an archive entry gets in a rebuild and the warning for a name the game could
 * not find. Both go through NameKind, so the name kept and the warning given rest on the same
 * classification.
 */
#include "tools/patchpack/authoring/rebuilt_entry_names.h"

#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {

using patcher::EntryNameKind;

EntryNameKind NameKind(const ZipEntryInfo& entry) {
  return patcher::ClassifyEntryName(entry.name, entry.flags, entry.central_extra);
}

std::string RebuiltName(const ZipEntryInfo& entry) {
  return patcher::KeepsStoredName(NameKind(entry)) ? entry.name : LowerCased(entry.name);
}

std::string NameWarning(const std::string& what, const ZipEntryInfo& entry) {
  std::string shown = Shown(entry.name);
  std::string how;
  switch (NameKind(entry)) {
    case EntryNameKind::kWindows1251:
      // The empty string tells the caller there is nothing to warn about.
      return "";
    case EntryNameKind::kFlaggedUtf8:
      // These bytes are already UTF-8, so they replace the converted form.
      shown = entry.name;
      how = "has a name flagged UTF-8";
      break;
    case EntryNameKind::kUnicodePathField:
      how = "has a Unicode path extra field (0x7075), the mark of a name in another code page";
      break;
    case EntryNameKind::kUtf8:
      how = "reads as '" + entry.name + "' in UTF-8";
      break;
    case EntryNameKind::kNotWindows1251Text:
      how = "has a byte that Windows-1251 text never holds (0x98 or a control byte)";
      break;
  }
  // The extra clause depends on the caller passing exactly "kept"; another word gives the shorter
  // message.
  const std::string kept =
      what == "kept" ? " the rebuild keeps such a name as stored rather than lower-casing it, and"
                     : "";
  return what + " entry '" + shown + "' " + how + ":" + kept +
         " the game reads entry names as Windows-1251, so it would not find the entry by that "
         "name; make the archive with Windows-1251 names";
}

}  // namespace patchpack
