#include "install/folder_record.h"

#include "install/parent_folders.h"
#include "install/path_rules.h"
#include "payload/failure.h"

namespace patcher {

namespace {

bool WriteText(WritableFile& file, const std::string& text) {
  return text.empty() ||
         file.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

FolderRecord::FolderRecord(FileSystem& files, CommitList& list, const char16_t* write_error)
    : files_(files), list_(list), write_error_(write_error) {
  std::string text;
  if (!files_.ReadFile(kFolderRecordPath, kFolderRecordMaxSize, &text)) return;
  list_.folder_record = true;
  // Only whole lines: a kill in the middle of a write leaves a cut one, the
  // beginning of some other folder's name.
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    std::string folder = text.substr(begin, end - begin);
    // Written by an earlier run, or by anyone: a folder outside the game
    // folder is never taken for one of ours.
    if (IsConfinedPath(folder)) list_.created_folders.push_back(std::move(folder));
  }
  taken_over_ = list_.created_folders.size();
}

void FolderRecord::Record(const std::string& folder) {
  const MessageFailure write_error{write_error_};
  if (file_ == nullptr) {
    // Created anew, with what was taken over first: the record always names
    // every folder this install may still remove.
    list_.folder_record = true;
    file_ = files_.CreateFile(kFolderRecordPath);
    if (file_ == nullptr) throw write_error;
    std::string taken_over;
    for (std::size_t i = 0; i < taken_over_; ++i) taken_over += list_.created_folders[i] + '\n';
    if (!WriteText(*file_, taken_over)) throw write_error;
  }
  // Straight to the system, so that a kill right after it loses nothing.
  if (!WriteText(*file_, folder + '\n')) throw write_error;
}

void FolderRecord::MakeFoldersFor(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string::npos) return;
  std::string folder = path.substr(0, last);
  if (ready_.count(folder) != 0) return;
  CreateParentFolders(
      files_, path, [this](const std::string& missing) { Record(missing); }, list_.created_folders);
  ready_.insert(std::move(folder));
}

void FolderRecord::Finish() noexcept {
  file_.reset();
  for (std::size_t i = taken_over_; i-- > 0;) {
    try {
      files_.RemoveFolder(list_.created_folders[i]);
    } catch (...) {
      // Out of memory for a name: that folder stays, empty.
    }
  }
  if (!list_.folder_record) return;
  try {
    files_.RemoveTemporary(kFolderRecordPath);
    list_.folder_record = false;
  } catch (...) {
    // The record stays; the next run takes it over and finds its folders full.
  }
}

}  // namespace patcher
