#include "install/commit.h"

#include <cstdint>
#include <memory>
#include <set>

#include "install/path_rules.h"
#include "install/version_stamp.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// A target the commit has replaced, and whether its old file was set aside.
struct Replaced {
  std::string target;
  bool kept_old;
};

// Takes back every replace of `replaced`, the latest first: each old file
// returns from its aside name, and a new file that had none is removed. A
// step that fails leaves that target new; the next run's RecoverSetAside
// removes its aside then.
void TakeBack(FileSystem& files, const std::vector<Replaced>& replaced) noexcept {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    try {
      if (it->kept_old) {
        files.ReplaceFile(AsidePath(it->target), it->target);
      } else {
        // The install's own file, just renamed from its temporary.
        files.RemoveTemporary(it->target);
      }
    } catch (...) {
      // Out of memory for a name: the others are still taken back.
    }
  }
  try {
    files.SyncFolders();
  } catch (...) {
  }
}

// Replaces `target` with its temporary, its old file set aside first unless
// `kept` says this commit set it aside already (a stamp the payload also
// carries as a file). False when either step fails; `target` is then as it
// was before this call.
bool ReplaceTakingBackable(FileSystem& files, const std::string& target, bool kept,
                           std::vector<Replaced>& replaced) {
  const std::string aside = AsidePath(target);
  const AsideResult set_aside = kept ? AsideResult::kNothingThere : files.SetAside(target, aside);
  if (set_aside == AsideResult::kFailed) return false;
  // Back to where it was when the replace fails: renamed back, or (where the
  // aside is a second link to the same file) the extra name removed.
  const auto put_back = [&]() noexcept {
    if (set_aside != AsideResult::kSetAside) return;
    try {
      files.ReplaceFile(aside, target);
      files.RemoveTemporary(aside);
    } catch (...) {
      // The next run's RecoverSetAside puts it back.
    }
  };
  try {
    if (!files.ReplaceFile(TemporaryPath(target), target)) {
      put_back();
      return false;
    }
  } catch (...) {
    put_back();
    throw;
  }
  if (!kept) replaced.push_back({target, set_aside == AsideResult::kSetAside});
  return true;
}

// Writes the stamp's text to its temporary and brings it to stable storage;
// false, with the temporary removed, when that fails.
bool WriteStampTemporary(FileSystem& files, const std::string& text) {
  const std::string temporary = TemporaryPath(kVersionStampPath);
  std::unique_ptr<WritableFile> file = files.CreateFile(temporary);
  bool written = file != nullptr &&
                 file->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (file) written = file->Close() && written;
  written = written && files.SyncFile(temporary);
  if (!written) files.RemoveTemporary(temporary);
  return written;
}

}  // namespace

void CommitTemporaries(FileSystem& files, const CommitList& commit_list,
                       const std::vector<std::string>& retired, const std::string& stamp_text,
                       const MessageTexts& messages) {
  for (const std::string& target : commit_list.targets) {
    if (!files.SyncFile(TemporaryPath(target))) throw MessageFailure{messages.Text(MsgWriteError)};
  }
  // Every file the install replaces or deletes, the stamp included, must be
  // free to be before the first is touched: a target held open by the game
  // would otherwise fail the commit half-way.
  std::vector<std::string> changed = commit_list.targets;
  changed.push_back(kVersionStampPath);
  if (!files.PrepareToChange(changed, retired)) throw UnknownFailure{};

  std::vector<Replaced> replaced;
  try {
    for (const std::string& target : commit_list.targets) {
      if (!ReplaceTakingBackable(files, target, false, replaced)) throw UnknownFailure{};
    }
    // The targets' new names are durable before the stamp names the new
    // version: a power cut must not leave a new stamp over old files.
    files.SyncFolders();
    if (!WriteStampTemporary(files, stamp_text)) throw MessageFailure{messages.Text(MsgWriteError)};
    const bool stamp_kept = commit_list.seen.count(files.NameKey(kVersionStampPath)) != 0;
    if (!ReplaceTakingBackable(files, kVersionStampPath, stamp_kept, replaced)) {
      files.RemoveTemporary(TemporaryPath(kVersionStampPath));
      throw UnknownFailure{};
    }
    files.SyncFolders();
  } catch (...) {
    TakeBack(files, replaced);
    throw;
  }
  // Installed: the old files are no longer the way back.
  for (const Replaced& done : replaced) {
    if (done.kept_old) files.RemoveTemporary(AsidePath(done.target));
  }
}

void RecoverSetAside(FileSystem& files, const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    // A path that leaves the game folder fails the install at its record.
    if (IsConfinedTarget(target)) files.RecoverAside(target, AsidePath(target));
  }
  files.RecoverAside(kVersionStampPath, AsidePath(kVersionStampPath));
}

}  // namespace patcher
