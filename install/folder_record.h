#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "install/commit_list.h"
#include "install/file_system.h"

namespace patcher {

// The record of the folders an install makes: a file in the game folder with
// one stored path a line, each line written before its folder is made, so
// that after a kill the next run knows which folders are the install's own
// and removes them if it fails in turn. Only a folder found missing is
// recorded: one that was there before is never on the record. No target's
// temporary can have this name, since no target's name ends in a dot.
inline constexpr char kFolderRecordPath[] = "folders..updtmp";
// Anything larger is no record of ours and is left alone.
inline constexpr std::size_t kFolderRecordMaxSize = 64u << 20;

class FolderRecord {
 public:
  // Takes over what a killed run recorded, if anything: its folders that are
  // confined paths join `list.created_folders`, ahead of this run's own.
  FolderRecord(FileSystem& files, CommitList& list, const char16_t* write_error);
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;

  // Creates the missing folders leading to the file `path`, outermost first,
  // each recorded before it is made. Raises MessageFailure with
  // `write_error` when the record cannot be written (a full disk, most
  // likely); the folder it was for is not made then.
  void MakeFoldersFor(const std::string& path);

  // The install is complete and its folders hold its files: the record
  // goes, and so do the folders taken over from a killed run that are still
  // empty. Never throws.
  void Finish() noexcept;

 private:
  void Record(const std::string& folder);

  FileSystem& files_;
  CommitList& list_;
  const char16_t* write_error_;
  std::size_t taken_over_ = 0;  // the first entries of list_.created_folders
  std::unique_ptr<WritableFile> file_;
  std::set<std::string> ready_;  // folders known to exist with all above them
};

}  // namespace patcher
