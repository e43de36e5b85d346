/*
 * Warns about trees that would make a doubtful patch, by looking at what the patcher itself goes
 * by: the marker files and the curver.txt stamp. CheckTrees looks for the markers, compares the
 * two stamps with each other, then holds them against the given version; a pair that looks swapped
 * gets one warning in place of those about versions. CheckPatchChangesSomething is separate and
 * needs the finished list of differences. Findings go to the caller's Diagnostics, and neither
 * function returns a result.
 */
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

// The key is compared exactly, so it must already have the form the scan gives to keys. The result
// points into `tree` and is good only while that tree lives unchanged.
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
  // *item may be set although false is returned. `stamp` is left untouched on every false return,
  // and CheckOldStamp relies on its defaults for a folder without a stamp.
  if (*item == nullptr || (*item)->size > patcher::kVersionStampMaxSize) return false;
  std::string error;
  if (!ReadHostFile((*item)->host, text, &error)) return false;
  *stamp = patcher::ParseVersionStamp(*text);
  return true;
}

// Whether the text starts, after whitespace, with a number the patcher reads.
bool HasVersionNumber(const std::string& text, const patcher::VersionStamp& stamp) {
  // A parsed version of 0 is ambiguous: the text may say 0 or hold no number the patcher accepts.
  // Only then is the text itself looked at.
  if (stamp.installed_version != 0) return true;
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos) return false;
  std::size_t digit = start;
  if (text[digit] == '+' || text[digit] == '-') ++digit;
  // Since the parse gave 0, just a leading zero counts as a number. In " +0" digit is 2 and the
  // search for a character other than 0 finds none, so the result is true; in " +9..." it stops at
  // 2 itself, and the text counts as having no number the patcher reads.
  return digit < text.size() && text[digit] >= '0' && text[digit] <= '9' &&
         text.find_first_not_of("0", digit) != digit;
}

std::string PlayerText(patcher::MessageId id) {
  // The text comes from the embedded message table, so that a warning quotes the wording of that
  // table and follows it when it changes.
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
      // The address tells which side is being checked. The flag is set only for a marker that OLD
      // has and NEW lacks, the case in which the patch would delete it.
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

void CheckNewStamp(const fs::path& new_root, const HostTree& new_tree, std::int32_t version,
                   bool stamp_left_out, Diagnostics& diagnostics) {
  const std::string patch_version = std::to_string(version);
  // Presence is tested on its own because a false from ReadStamp also covers a stamp that is too
  // large or cannot be read, to which the text about a missing curver.txt would not apply.
  if (FindFile(new_tree, patcher::kVersionStampPath) == nullptr) {
    if (stamp_left_out) return;
    diagnostics.Warning(
        HostName(new_root), 0,
        "has no curver.txt: the patcher writes the stamp itself after installing (" +
            patch_version +
            " and the player's edition word), so the patch does not remove the players' one; "
            "put the stamp players will have into NEW (" +
            patch_version + ", CR LF, online)");
    return;
  }
  patcher::VersionStamp stamp;
  const TreeItem* item = nullptr;
  std::string text;
  if (!ReadStamp(new_tree, &stamp, &item, &text)) return;
  const std::string afterwards =
      "; after installing, the patcher writes " + patch_version + " into it itself";
  // Tested before the versions are compared: text without a number parses as 0 and would otherwise
  // be reported as saying version 0.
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

// What the patcher asks players of a folder at `installed` before installing
// `version`, as a clause, or "" when it asks nothing.
std::string Question(std::int32_t installed, std::int32_t version) {
  if (installed == version) {
    return "the patcher asks players of OLD \"" + PlayerText(patcher::MsgAlreadyInstalled) + "\"";
  }
  if (installed > version) {
    return "the patcher asks players of OLD \"" + PlayerText(patcher::MsgNewerInstalled) + "\"";
  }
  return "";
}

// OLD's stamp newer than NEW's: the trees were most likely given the other
// way round.
struct StampOrder {
  bool swapped = false;
  std::int32_t old_version = 0, new_version = 0;
  std::string where;  // OLD's curver.txt
};

StampOrder ReadStampOrder(const HostTree& old_tree, const HostTree& new_tree) {
  patcher::VersionStamp old_stamp, new_stamp;
  const TreeItem *old_item = nullptr, *new_item = nullptr;
  std::string old_text, new_text;
  // Both stamps must hold a real number. Were a NEW without one taken as version 0, an OLD at 3
  // would look newer and the trees swapped.
  if (!ReadStamp(old_tree, &old_stamp, &old_item, &old_text) ||
      !ReadStamp(new_tree, &new_stamp, &new_item, &new_text) ||
      !HasVersionNumber(old_text, old_stamp) || !HasVersionNumber(new_text, new_stamp)) {
    return {};
  }
  return {old_stamp.installed_version > new_stamp.installed_version, old_stamp.installed_version,
          new_stamp.installed_version, HostName(old_item->host)};
}

// One warning that names the likely mistake, instead of the two about the
// stamps and --version that follow from it.
void WarnSwapped(const StampOrder& order, std::int32_t version, Diagnostics& diagnostics) {
  // The question depends on --version, not on NEW's stamp: with OLD at 5 and NEW at 3, a version
  // of 3 adds the question about a newer installation, while 6 adds nothing.
  const std::string question = Question(order.old_version, version);
  diagnostics.Warning(order.where, 0,
                      "says version " + std::to_string(order.old_version) + ", newer than NEW's " +
                          std::to_string(order.new_version) +
                          ": OLD and NEW look swapped (the patch would take players back to "
                          "the files of version " +
                          std::to_string(order.new_version) +
                          "); give the game as players have it first, then the patched one" +
                          (question.empty() ? "" : "; as given, " + question));
}

void CheckOldStamp(const fs::path& old_root, const HostTree& old_tree, std::int32_t version,
                   bool swapped, Diagnostics& diagnostics) {
  patcher::VersionStamp stamp;
  const TreeItem* item = nullptr;
  std::string text;
  const bool found = ReadStamp(old_tree, &stamp, &item, &text);
  // Without a stamp there is no file to name, so the folder is named instead.
  const std::string where = found ? HostName(item->host) : HostName(old_root);
  if (!patcher::IsAcceptedEdition(stamp.edition)) {
    diagnostics.Warning(where, 0,
                        "has the edition word '" + stamp.edition +
                            "': the patcher patches only a folder whose curver.txt has the word "
                            "'online' or none, and tells the player \"" +
                            PlayerText(patcher::MsgWrongEdition) + "\"");
    return;  // the patcher asks nothing else of such a folder
  }
  if (swapped) return;  // the swap warning says it
  const std::string says = found ? "says version " + std::to_string(stamp.installed_version)
                                 : "has no curver.txt, which the patcher reads as version 0";
  // Never empty in the two branches below, which cover an equal and a newer version. An OLD at 4
  // with --version 5 gets no warning.
  const std::string question = Question(stamp.installed_version, version);
  if (stamp.installed_version == version) {
    diagnostics.Warning(where, 0, says + ", the same as --version: " + question);
  } else if (stamp.installed_version > version) {
    diagnostics.Warning(
        where, 0, says + ", newer than --version " + std::to_string(version) + ": " + question);
  }
}

}  // namespace

void CheckTrees(const fs::path& old_root, const HostTree& old_tree, const fs::path& new_root,
                const HostTree& new_tree, std::int32_t version, Diagnostics& diagnostics,
                bool stamp_left_out) {
  CheckMarkers(old_root, old_tree, new_root, new_tree, diagnostics);
  const StampOrder order = ReadStampOrder(old_tree, new_tree);
  // OLD is checked even when the trees look swapped, since its edition word matters either way.
  // NEW's stamp is then skipped, as its disagreement with --version follows from the swap.
  CheckOldStamp(old_root, old_tree, version, order.swapped, diagnostics);
  if (order.swapped) return WarnSwapped(order, version, diagnostics);
  CheckNewStamp(new_root, new_tree, version, stamp_left_out, diagnostics);
}

void CheckPatchChangesSomething(const fs::path& old_root, const fs::path& new_root,
                                const std::vector<std::string>& whole_files, bool other_records,
                                Diagnostics& diagnostics) {
  // Two whole files cannot both be curver.txt, so more than one means a real change. A single one
  // is lower-cased before it is matched below, because a stored path keeps its case, as in
  // CurVer.TXT.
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
