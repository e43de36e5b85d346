/*
 * Plays through the install's file operations without carrying them out: reads go to the host, and
 * changes go into lists held in memory. Later answers build on earlier ones: a folder made here
 * counts as existing for the files created in it, and an aside that would be put back is read
 * under its target's name. A creation must pass the checks on its path first and then, in a folder
 * that is on disk, the host's own. Archive streams follow the same rules, as they come back
 * through ReadPath and CreateCounted.
 */
#include "tools/patchpack/check/dry_run_file_system.h"

#include "install/version_stamp.h"
#include "tools/patchpack/check/counting_sinks.h"

namespace patchpack {

namespace {

// The folder part of a stored path; empty for a name in the game folder.
std::string StoredFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

DryRunFileSystem::DryRunFileSystem(GameFolderHost& host) : host_(host) {
  zip_context_.base = host_.files().ZipFileFunctions();
  // The context points back to this object, so a copied file system would still count into the
  // first one.
  zip_context_.files = this;
  FillDryRunZipFunctions(&zip_functions_, &zip_context_);
}

bool DryRunFileSystem::FolderExists(const std::string& path) {
  // The empty path is the game folder itself. Made folders are looked up by key, so spellings to
  // which the host gives one key are one folder.
  return path.empty() || made_keys_.count(NameKey(path)) != 0 || host_.IsFolder(path);
}

std::string DryRunFileSystem::WhyNotCreatable(const std::string& path) {
  const std::string folder = StoredFolderOf(path);
  if (!FolderExists(folder)) {
    // The outermost folder on the way that is missing says why.
    for (std::size_t end = 0; end != std::string::npos;) {
      // For 'a\b\c.dat' this tries 'a' and then 'a\b'. The file's own name is not tried, as no
      // backslash follows it.
      end = path.find('\\', end + 1);
      if (end == std::string::npos) break;
      const std::string prefix = path.substr(0, end);
      if (FolderExists(prefix)) continue;
      if (host_.KindAt(prefix) != NameKind::kNothing) {
        return "something that is not a folder stands where the folder '" + prefix + "' would be";
      }
      return "the folder '" + prefix + "' could not be created";
    }
    return "its folder could not be created";
  }
  if (host_.KindAt(path) == NameKind::kFolder) return "a folder stands at that name";
  // A folder made in the dry run is the install's own: it may write there.
  if (made_keys_.count(NameKey(folder)) != 0) return "";
  // Only a folder that is on disk gets here, as WhyCannotCreate requires; one made in the dry run
  // has returned above.
  return host_.WhyCannotCreate(path);
}

DryRunFile* DryRunFileSystem::CreateCounted(const std::string& path) {
  const std::string why = WhyNotCreatable(path);
  if (!why.empty()) {
    refusals_.push_back({path, why});
    return nullptr;
  }
  // A deque that grows at its end does not move its elements, so pointers handed out earlier stay
  // valid. Creating the same path again adds a second record.
  created_.push_back({path, 0});
  return &created_.back();
}

std::unique_ptr<patcher::WritableFile> DryRunFileSystem::CreateFile(const std::string& path) {
  DryRunFile* record = CreateCounted(path);
  if (record == nullptr) return nullptr;
  return std::make_unique<CountingFile>(*record);
}

std::string DryRunFileSystem::ReadPath(const std::string& path) const {
  const auto found = read_instead_.find(path);
  return found != read_instead_.end() ? found->second : path;
}

std::unique_ptr<patcher::ReadableFile> DryRunFileSystem::OpenForReading(const std::string& path) {
  // Records the name that was asked for, not the aside that may be read for it, and does so even
  // when the open fails.
  opened_.push_back(path);
  return host_.files().OpenForReading(ReadPath(path));
}

bool DryRunFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                                std::string* contents) {
  if (path == patcher::kVersionStampPath) stamp_read_ = true;
  return host_.files().ReadFile(ReadPath(path), max_size, contents);
}

bool DryRunFileSystem::MakeFolder(const std::string& path) {
  if (FolderExists(path) || host_.KindAt(path) != NameKind::kNothing) return false;
  const std::string parent = StoredFolderOf(path);
  // Parents come first: 'a\b' fails until 'a' exists or was made.
  if (!FolderExists(parent)) return false;
  // A refusal here is not put in `refusals_`; it comes to light when a file is created inside the
  // folder.
  if (made_keys_.count(NameKey(parent)) == 0 && !host_.WhyCannotCreate(path).empty()) return false;
  made_keys_.insert(NameKey(path));
  made_folders_.push_back(path);
  return true;
}

void DryRunFileSystem::RemoveFile(const std::string& path) { removed_.push_back(path); }

void DryRunFileSystem::RemoveTemporary(const std::string&) {
  // A temporary of the dry run was never made.
}

bool DryRunFileSystem::ReplaceFile(const std::string&, const std::string& target) {
  replaced_.push_back(target);
  return true;
}

patcher::AsideResult DryRunFileSystem::SetAside(const std::string& target, const std::string&) {
  // Looks through ReadPath because a target whose aside would have been put back counts as
  // present, though the disk still has it under the aside's name.
  return host_.KindAt(ReadPath(target)) == NameKind::kNothing ? patcher::AsideResult::kNothingThere
                                                              : patcher::AsideResult::kSetAside;
}

void DryRunFileSystem::RecoverAside(const std::string& target, const std::string& aside) {
  if (host_.KindAt(aside) != NameKind::kFile) return;
  // With the target missing, the aside is the only copy and is put back; with the target there,
  // the aside is merely recorded and reads are unaffected.
  const bool put_back = host_.KindAt(target) == NameKind::kNothing;
  recovered_.push_back({target, aside, put_back});
  if (put_back) read_instead_[target] = aside;
}

std::string DryRunFileSystem::NameKey(const std::string& path) {
  return host_.files().NameKey(path);
}

bool DryRunFileSystem::PrepareToChange(const std::vector<std::string>& replaced,
                                       const std::vector<std::string>& removed) {
  prepared_ = true;
  bool ready = true;
  // The probe stands left of `&&` so that it runs for each path; with `ready` first, the paths
  // after a refusal would go unasked.
  for (const std::string& path : replaced) ready = host_.ProbeChange(path, true).ready && ready;
  for (const std::string& path : removed) ready = host_.ProbeChange(path, false).ready && ready;
  return ready;
}

}  // namespace patchpack
