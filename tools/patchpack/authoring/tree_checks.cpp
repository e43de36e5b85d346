#include "tools/patchpack/authoring/tree_checks.h"

#include <map>
#include <string>
#include <vector>

#include "install/version_stamp.h"
#include "resources/embedded_messages.h"
#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"
#include "ui/message_table.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

const TreeItem* FindFile(const HostTree& tree, const std::string& key) {
  for (const TreeItem& item : tree.files) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

// The stamp as the patcher would read it from this tree's curver.txt; false
// when the tree has none (or one the patcher reads as none).
bool ReadStamp(const HostTree& tree, patcher::VersionStamp* stamp, const TreeItem** item,
               std::string* text) {
  *item = FindFile(tree, patcher::kVersionStampPath);
  if (*item == nullptr || (*item)->size > patcher::kVersionStampMaxSize) return false;
  std::string error;
  if (!ReadHostFile((*item)->host, text, &error)) return false;
  *stamp = patcher::ParseVersionStamp(*text);
  return true;
}

// Whether the text starts, after whitespace, with a number the patcher reads.
bool HasVersionNumber(const std::string& text, const patcher::VersionStamp& stamp) {
  if (stamp.installed_version != 0) return true;
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos) return false;
  std::size_t digit = start;
  if (text[digit] == '+' || text[digit] == '-') ++digit;
  return digit < text.size() && text[digit] >= '0' && text[digit] <= '9' &&
         text.find_first_not_of("0", digit) != digit;
}

std::string PlayerText(patcher::MessageId id) {
  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  return patcher::Utf16ToUtf8(messages.Text(id));
}

void CheckMarkers(const fs::path& old_root, const HostTree& old_tree, const fs::path& new_root,
                  const HostTree& new_tree, Diagnostics& diagnostics) {
  const struct {
    const char* label;
    const fs::path& root;
    const HostTree& tree;
  } sides[] = {{"OLD", old_root, old_tree}, {"NEW", new_root, new_tree}};
  for (const auto& side : sides) {
    std::string missing;
    bool old_has_them = false;
    for (const char* marker : kGameMarkers) {
      if (FindFile(side.tree, marker) != nullptr) continue;
      missing += std::string(missing.empty() ? "no " : " and no ") + marker;
      if (&side.tree == &new_tree && FindFile(old_tree, marker) != nullptr) old_has_them = true;
    }
    if (missing.empty()) continue;
    std::string reason = "has " + missing +
                         ": the patcher recognises a game folder by gf.exe and data\\game.ini, "
                         "so " +
                         side.label + " is not a game folder as players have it";
    if (old_has_them) reason += "; OLD has it, and the patch would delete it from players' folders";
    diagnostics.Warning(HostName(side.root), 0, reason);
  }
}

void CheckNewStamp(const HostTree& new_tree, std::int32_t version, Diagnostics& diagnostics) {
  patcher::VersionStamp stamp;
  const TreeItem* item = nullptr;
  std::string text;
  if (!ReadStamp(new_tree, &stamp, &item, &text)) return;
  const std::string patch_version = std::to_string(version);
  const std::string afterwards =
      "; after installing, the patcher writes " + patch_version + " into it itself";
  if (!HasVersionNumber(text, stamp)) {
    diagnostics.Warning(
        HostName(item->host), 0,
        "does not start with a version number, but --version is " + patch_version + afterwards);
  } else if (stamp.installed_version != version) {
    diagnostics.Warning(HostName(item->host), 0,
                        "says version " + std::to_string(stamp.installed_version) +
                            ", but --version is " + patch_version + afterwards);
  }
}

void CheckOldStamp(const fs::path& old_root, const HostTree& old_tree, std::int32_t version,
                   Diagnostics& diagnostics) {
  patcher::VersionStamp stamp;
  const TreeItem* item = nullptr;
  std::string text;
  const bool found = ReadStamp(old_tree, &stamp, &item, &text);
  const std::string where = found ? HostName(item->host) : HostName(old_root);
  if (!patcher::IsAcceptedEdition(stamp.edition)) {
    diagnostics.Warning(where, 0,
                        "has the edition word '" + stamp.edition +
                            "': the patcher patches only a folder whose curver.txt has the word "
                            "'online' or none, and tells the player \"" +
                            PlayerText(patcher::MsgWrongEdition) + "\"");
    return;  // the patcher asks nothing else of such a folder
  }
  const std::string says = found ? "says version " + std::to_string(stamp.installed_version)
                                 : "has no curver.txt, which the patcher reads as version 0";
  if (stamp.installed_version == version) {
    diagnostics.Warning(where, 0,
                        says + ", the same as --version: the patcher asks players of OLD \"" +
                            PlayerText(patcher::MsgAlreadyInstalled) + "\"");
  } else if (stamp.installed_version > version) {
    diagnostics.Warning(where, 0,
                        says + ", newer than --version " + std::to_string(version) +
                            ": the patcher asks players of OLD \"" +
                            PlayerText(patcher::MsgNewerInstalled) + "\"");
  }
}

}  // namespace

void CheckTrees(const fs::path& old_root, const HostTree& old_tree, const fs::path& new_root,
                const HostTree& new_tree, std::int32_t version, Diagnostics& diagnostics) {
  CheckMarkers(old_root, old_tree, new_root, new_tree, diagnostics);
  CheckOldStamp(old_root, old_tree, version, diagnostics);
  CheckNewStamp(new_tree, version, diagnostics);
}

void CheckPatchChangesSomething(const fs::path& old_root, const fs::path& new_root,
                                const std::vector<std::string>& whole_files, bool other_records,
                                Diagnostics& diagnostics) {
  if (other_records || whole_files.size() > 1) return;
  if (whole_files.empty()) {
    diagnostics.Warning(HostName(new_root), 0,
                        "holds the same as OLD ('" + HostName(old_root) +
                            "'): the patch would change nothing but the version in curver.txt");
  } else if (LowerCased(whole_files.front()) == patcher::kVersionStampPath) {
    diagnostics.Warning(HostName(new_root), 0,
                        "differs from OLD ('" + HostName(old_root) +
                            "') only in curver.txt, which the patcher rewrites itself: the patch "
                            "would change nothing else");
  }
}

}  // namespace patchpack
