#include "ui/win32/folder_removal.h"

#include <utility>

namespace patcher::win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder holding a folder to remove, opened as ReachFolder opens one
// (links on the way followed), with DELETE as well so that it can go next;
// without it where something holds the folder open without sharing its
// deletion (the current directory on Windows): then it is only looked at.
HANDLE OpenHoldingFolder(const std::wstring& folder, bool* deletable) {
  HANDLE handle = CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  *deletable = handle != INVALID_HANDLE_VALUE;
  if (*deletable) return handle;
  return CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void FolderRemover::Release() {
  held_path_.clear();
  held_.Reset();
}

void FolderRemover::Remove(const std::wstring& path, const ReachedName& windows) {
  ScopedHandle file(INVALID_HANDLE_VALUE);
  bool volume_known = false;
  ReachedName reached;
  if (!held_path_.empty() && held_path_ == path) {
    // Opened following links where the name is opened as itself below: a
    // link at the name then reaches another place than the name's own, and
    // stays.
    file.Reset(held_.get());
    held_.Release();
    reached.volume = held_volume_;
    volume_known = true;
  } else {
    held_.Reset();
    file.Reset(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
  }
  held_path_.clear();
  if (!file.valid()) return;
  // The basic information only: Wine answers it at once.
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return;
  }
  const std::wstring folder = FolderOf(path);
  bool deletable = false;
  ScopedHandle holding(OpenHoldingFolder(folder, &deletable));
  ReachedName in_folder;
  if (!holding.valid() || !ReachName(holding.get(), &in_folder)) return;
  const bool reached_known =
      volume_known ? ReachPath(file.get(), &reached.path) : ReachName(file.get(), &reached);
  if (deletable) {
    held_.Reset(holding.get());
    holding.Release();
    held_path_ = folder;
    held_volume_ = in_folder.volume;
  }
  if (!reached_known) return;  // cannot tell: nothing is deleted through it
  if (in_folder.volume == windows.volume && IsWithin(in_folder.path, windows.path)) return;
  const std::size_t slash = path.find_last_of(L'\\');
  std::wstring expected = in_folder.path;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (reached.volume != in_folder.volume ||
      CompareStringOrdinal(reached.path.c_str(), static_cast<int>(reached.path.size()),
                           expected.c_str(), static_cast<int>(expected.size()),
                           TRUE) != CSTR_EQUAL) {
    return;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace patcher::win32
