#include "ui/win32/win32_file_system.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ui/text_encoding.h"
#include "ui/win32/final_path.h"
#include "ui/win32/folder_handles.h"
#include "ui/win32/folder_removal.h"
#include "ui/win32/scoped_handles.h"
#include "ui/win32/write_behind.h"

namespace patcher::win32 {

namespace {

// The largest piece one WriteFile or ReadFile call is given.
constexpr std::size_t kMaxTransfer = 1u << 30;

// A file read with ReadFile at explicit offsets, in calls of at most this
// many bytes.
constexpr DWORD kLargestRead = 8u << 20;

class Win32ReadableFile : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE file) : file_(file) {}

  bool valid() const { return file_.valid(); }

  bool Size(std::uint64_t* size) override {
    LARGE_INTEGER length;
    if (GetFileSizeEx(file_.get(), &length) == FALSE || length.QuadPart < 0) return false;
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
  }

  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece = size < kLargestRead ? static_cast<DWORD>(size) : kLargestRead;
      DWORD got = 0;
      if (::ReadFile(file_.get(), data, piece, &got, &at) == FALSE || got == 0) return false;
      data += got;
      size -= got;
      offset += got;
    }
    return true;
  }

 private:
  ScopedHandle file_;
};

class HandleWritableFile : public WritableFile {
 public:
  explicit HandleWritableFile(HANDLE file) : file_(file) {}
  HandleWritableFile(const HandleWritableFile&) = delete;
  HandleWritableFile& operator=(const HandleWritableFile&) = delete;
  ~HandleWritableFile() override {
    write_behind_.Stop();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    if (size == 0) return true;
    // A write at an offset moves a synchronous handle's position: later
    // writes must still go to the end.
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file_, LARGE_INTEGER{}, &end, FILE_CURRENT)) return false;
    while (size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const auto piece = static_cast<DWORD>(std::min(size, kMaxTransfer));
      DWORD written = 0;
      if (!WriteFile(file_, data, piece, &written, &at) || written == 0) return false;
      data += written;
      size -= written;
      offset += written;
    }
    return SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) != FALSE;
  }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    while (size > 0) {
      const auto piece = static_cast<DWORD>(std::min(size, kMaxTransfer));
      DWORD written = 0;
      if (!WriteFile(file_, data, piece, &written, nullptr) || written == 0) return false;
      data += written;
      size -= written;
      write_behind_.Wrote(written);
    }
    return true;
  }

  bool Close() override {
    write_behind_.Stop();
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    return file != INVALID_HANDLE_VALUE && CloseHandle(file) != FALSE;
  }

 private:
  HANDLE file_;
  WriteBehind write_behind_{file_};
};

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether nothing stands at `path`: no file of that name, or no folder on its
// way to it (a missing folder, or a file where a folder of the path would
// be), as the system reports them.
bool NothingAt(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return IsMissing(error) || error == ERROR_DIRECTORY;
}

// A read-only attribute cleared by PrepareToChange, to be put back when the
// install cannot go on.
struct ClearedAttribute {
  std::wstring path;
  DWORD attributes;
};

// Makes one existing file ready to be replaced (`replace`) or deleted; true
// when there is nothing at `path` or it is ready (or, for a deletion, a
// folder).
bool PrepareOne(const std::wstring& path, bool replace, std::vector<ClearedAttribute>& cleared) {
  const bool folder_allowed = !replace;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return folder_allowed;
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    cleared.push_back({path, attributes});
  }
  return CanOpenForChange(path, replace);
}

// How many names beside a temporary's its file may first be created under.
constexpr int kFreshNames = 8;

// What RemoveOwnNameState found at a name.
enum class NameState { kNothing, kRemoved, kFollowedLink };

// Deletes the file at `path` through a handle, and only when the handle
// reached the name's own file, in its folder (ReachName of both): a link
// that Windows opens as itself goes itself, while one that is followed (a
// Unix symbolic link under Wine, where a delete would reach its target)
// stays, and so does anything that cannot be told.
NameState RemoveOwnNameState(const std::wstring& path) {
  ScopedHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return NameState::kNothing;
  const std::size_t slash = path.find_last_of(L'\\');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  ReachedName reached, in_folder;
  if (!ReachFolder(FolderOf(path), &in_folder) || !ReachName(file.get(), &reached)) {
    return NameState::kFollowedLink;  // cannot tell: nothing is deleted through it
  }
  std::wstring expected = in_folder.path;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += name;
  if (reached.volume != in_folder.volume ||
      CompareStringOrdinal(reached.path.c_str(), static_cast<int>(reached.path.size()),
                           expected.c_str(), static_cast<int>(expected.size()),
                           TRUE) != CSTR_EQUAL) {
    return NameState::kFollowedLink;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
  return NameState::kRemoved;
}

void RemoveOwnName(const std::wstring& path) { RemoveOwnNameState(path); }

// `path` with every short (8.3) name replaced by the long name, so that
// "READ~JHM.TXT" and "readme_long_name.txt" are known as one file; false
// when some part of it does not exist (or cannot be read).
bool LongName(const std::wstring& path, std::wstring* out) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      *out = buffer.substr(0, length);
      return true;
    }
    buffer.assign(length + 1, L'\0');
  }
  return false;
}

// LongName of the longest part of `path` that it can be told of, one folder
// shorter each time; the rest stays as written.
std::wstring LongNameFolderByFolder(const std::wstring& path) {
  std::wstring resolved;
  if (LongName(path, &resolved)) return resolved;
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return path;
  return LongNameFolderByFolder(path.substr(0, slash)) + path.substr(slash);
}

// `path` with every short name in the part of it that exists made long;
// what does not exist yet stays as written. The part that exists is found
// first, with as few attribute questions as a binary search needs (a name
// exists only where the folder holding it does), so that a new file in new
// folders costs one look-up of long names: under Wine every failed one reads
// the whole folder it fails in.
std::wstring LongNameOfExisting(const std::wstring& path) {
  std::vector<std::size_t> ends;  // where each prefix ends: before a backslash, or at the end
  for (std::size_t slash = path.find(L'\\'); slash != std::wstring::npos;
       slash = path.find(L'\\', slash + 1)) {
    if (slash != 0) ends.push_back(slash);
  }
  ends.push_back(path.size());
  std::size_t existing = 0;
  std::size_t unknown_end = ends.size();
  while (existing < unknown_end) {
    const std::size_t middle = existing + (unknown_end - existing) / 2;
    if (GetFileAttributesW(path.substr(0, ends[middle]).c_str()) != INVALID_FILE_ATTRIBUTES) {
      existing = middle + 1;
    } else {
      unknown_end = middle;
    }
  }
  if (existing == 0) return path;
  const std::size_t end = ends[existing - 1];
  return LongNameFolderByFolder(path.substr(0, end)) + path.substr(end);
}

// Whether the full path of `path` is short enough for any host to reach it
// by its path: Windows takes 32,767 characters, Wine as many bytes as its
// host takes (4,096 on Linux), in UTF-8, after the Unix folder of the drive.
bool FitsEveryHost(const std::wstring& path) {
  constexpr DWORD kLongestSure = 1024;
  wchar_t full[kLongestSure + 1];
  const DWORD length = GetFullPathNameW(path.c_str(), kLongestSure + 1, full, nullptr);
  return length != 0 && length <= kLongestSure;
}

}  // namespace

bool CanOpenForChange(const std::wstring& path, bool replace) {
  // The replace and the delete both open the file for deletion; a program
  // that holds it without FILE_SHARE_DELETE makes this open fail the same way.
  // A replace fails too while any other program has the file open, whatever
  // it shares (a reader that lets everything happen to the file, as well):
  // a target is opened sharing nothing, which fails then, so that the commit
  // never stops half way at such a file.
  const DWORD share = replace ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ScopedHandle probe(CreateFileW(path.c_str(), DELETE, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
  return probe.valid();
}

std::wstring WidePath(const std::string& stored) {
  const std::u16string utf16 = Cp1251ToUtf16(stored);
  return std::wstring(utf16.begin(), utf16.end());
}

HANDLE CreateFreshFile(const std::wstring& path, DWORD access) {
  // The first name is always the same, so that a file that a kill left
  // between the creation and the rename is the next run's to remove; later
  // names are tried only while something that is not ours (a link someone
  // placed, which stays) holds the earlier ones.
  for (int attempt = 0; attempt < kFreshNames; ++attempt) {
    const std::wstring fresh = path + L"." + std::to_wstring(attempt);
    RemoveOwnName(fresh);
    // Shared for deletion only, so that the rename below can move it while
    // this handle stays open.
    const HANDLE file =
        CreateFileW(fresh.c_str(), access | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    if (MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return file;
    // A folder, or a file that may not be replaced, stands at `path`: the
    // fresh file goes again through its own handle.
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

std::unique_ptr<ReadableFile> Win32FileSystem::OpenForReading(const std::string& path) {
  auto file = std::make_unique<Win32ReadableFile>(
      CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->valid()) return nullptr;
  return file;
}

const ReachedName* Win32FileSystem::WindowsFolder() {
  if (!windows_) {
    ReachedName windows;
    if (!ReachWindowsFolder(&windows)) return nullptr;
    windows_ = std::move(windows);
  }
  return &*windows_;
}

bool Win32FileSystem::InWindowsFolder(const std::wstring& path) {
  const ReachedName* windows = WindowsFolder();
  return windows == nullptr || FolderInside(FolderOf(path), *windows);
}

std::unique_ptr<WritableFile> Win32FileSystem::CreateFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // In the folder made last, held open since it was made in a folder known
  // to lie outside: it lies there still.
  const bool in_made = made_.valid() && FolderOf(wide) == made_path_;
  if (!in_made && InWindowsFolder(wide)) return nullptr;
  const HANDLE file = CreateFreshFile(wide, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<HandleWritableFile>(file);
}

bool Win32FileSystem::ReadFile(const std::string& path, std::size_t max_size,
                               std::string* contents) {
  ScopedHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) break;
    if (got > max_size - bytes.size()) return false;
    bytes.append(buffer, got);
  }
  *contents = std::move(bytes);
  return true;
}

bool Win32FileSystem::MakeFolder(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const std::wstring folder = FolderOf(wide);
  const std::size_t slash = wide.find_last_of(L'\\');
  const std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  // Made in the folder made just before: it lies where that one does.
  const bool in_made = !made_path_.empty() && folder == made_path_;
  if (!FitsEveryHost(wide)) {
    // By its path, so that the system refuses a folder its path could not
    // reach again (Wine, past its host's longest path: through a handle it
    // would be made, and the rollback could not remove it). Nothing is held:
    // a second open would cost another walk of the path under Wine.
    if (!in_made && InWindowsFolder(wide)) return false;
    made_.Reset();
    made_path_.clear();
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return false;
    made_path_ = wide;
    return true;
  }
  if (!in_made || !made_.valid()) {
    // The first of a chain: its folder is opened and asked where it lies,
    // then held while the chain is made in it.
    made_path_.clear();
    made_.Reset(OpenFolderToMakeIn(folder));
    const ReachedName* windows = WindowsFolder();
    if (!made_.valid() || windows == nullptr || HandleInside(made_.get(), *windows)) {
      made_.Reset();
      return false;
    }
    made_path_ = folder;
  }
  const HANDLE made = MakeFolderIn(made_.get(), name);
  if (made == INVALID_HANDLE_VALUE) return false;
  made_.Reset(made);
  made_path_ = wide;
  return true;
}

bool Win32FileSystem::IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void Win32FileSystem::RemoveFolder(const std::string& path) {
  // The folder held would refuse its own removal: no folder is made after a
  // removal begins.
  made_path_.clear();
  made_.Reset();
  const ReachedName* windows = WindowsFolder();
  if (windows != nullptr) remover_.Remove(WidePath(path), *windows);
}

bool Win32FileSystem::FreeSpace(const std::string& folder, VolumeSpace* space) {
  const std::wstring wide = WidePath(folder);
  ScopedHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED)) {
    return false;
  }
  ULARGE_INTEGER available, total;
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) return false;
  space->volume = information.dwVolumeSerialNumber;
  space->size = total.QuadPart;
  space->available = available.QuadPart;
  return true;
}

void Win32FileSystem::RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (InWindowsFolder(wide)) return;
  if (RemoveOwnNameState(wide) != NameState::kFollowedLink) return;
  // A link that opens as its target (a Unix symbolic link under Wine, where
  // DeleteFileW and a delete through a handle both reach the target): a
  // fresh file is renamed onto the name, which replaces the link itself,
  // and is then deleted as the name's own file. (Wine would delete a handle
  // opened before the rename under its old name.) The target is never
  // touched; should a link be put there again in between, it stays.
  const HANDLE fresh = CreateFreshFile(wide, FILE_READ_ATTRIBUTES);
  if (fresh == INVALID_HANDLE_VALUE) return;
  CloseHandle(fresh);
  RemoveOwnName(wide);
}

void Win32FileSystem::RemoveTemporary(const std::string& path) {
  // The folders' removal is over (a temporary follows them): the folder it
  // held goes free.
  remover_.Release();
  RemoveOwnName(WidePath(path));
}

bool Win32FileSystem::SyncFile(const std::string& path) {
  ScopedHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && FlushFileBuffers(file.get()) != FALSE;
}

bool Win32FileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  return MoveFileExW(WidePath(source).c_str(), WidePath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

AsideResult Win32FileSystem::SetAside(const std::string& target, const std::string& aside) {
  const std::wstring wide_target = WidePath(target);
  const std::wstring wide_aside = WidePath(aside);
  if (InWindowsFolder(wide_target)) return AsideResult::kFailed;
  const DWORD attributes = GetFileAttributesW(wide_target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsMissing(GetLastError()) ? AsideResult::kNothingThere : AsideResult::kFailed;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return AsideResult::kFailed;
  }
  if (!MoveFileExW(wide_target.c_str(), wide_aside.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return AsideResult::kFailed;
  }
  return AsideResult::kSetAside;
}

void Win32FileSystem::RecoverAside(const std::string& target, const std::string& aside) {
  const std::wstring wide_target = WidePath(target);
  const std::wstring wide_aside = WidePath(aside);
  // Nothing there, the case of nearly every target: no question of where
  // its folder lies (which costs a walk of the path under Wine).
  const DWORD kept = GetFileAttributesW(wide_aside.c_str());
  if (kept == INVALID_FILE_ATTRIBUTES || (kept & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (InWindowsFolder(wide_aside)) return;
  if (GetFileAttributesW(wide_target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    RemoveOwnName(wide_aside);
  } else if (IsMissing(GetLastError())) {
    MoveFileExW(wide_aside.c_str(), wide_target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
}

std::string Win32FileSystem::NameKey(const std::string& path) {
  const std::wstring resolved = LongNameOfExisting(WidePath(path));
  // Upper case, as the file system folds names; kernel32's own mapping, as
  // user32 is not linked.
  std::wstring folded(resolved.size(), L'\0');
  if (!resolved.empty() &&
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, resolved.c_str(),
                    static_cast<int>(resolved.size()), folded.data(),
                    static_cast<int>(folded.size()), nullptr, nullptr, 0) == 0) {
    folded = resolved;
  }
  const std::u16string utf16(folded.begin(), folded.end());
  return Utf16ToUtf8(utf16.c_str());
}

bool Win32FileSystem::PrepareToChange(const std::vector<std::string>& replaced,
                                      const std::vector<std::string>& removed) {
  // The commit begins: no folder is made after it, and the one held goes.
  made_path_.clear();
  made_.Reset();
  std::vector<ClearedAttribute> cleared;
  bool ready = true;
  for (const std::string& path : replaced) {
    const std::wstring wide = WidePath(path);
    if (ready) ready = !InWindowsFolder(wide) && PrepareOne(wide, true, cleared);
  }
  for (const std::string& path : removed) {
    const std::wstring wide = WidePath(path);
    // A retired file that is not there is nothing to delete, wherever its
    // path leads: its folder may be missing, and then cannot be looked up
    // (which the Windows-folder test takes for the Windows folder). The
    // delete itself looks again, and deletes nothing in the Windows folder.
    if (ready && !NothingAt(wide)) {
      ready = !InWindowsFolder(wide) && PrepareOne(wide, false, cleared);
    }
  }
  if (!ready) {
    for (const ClearedAttribute& entry : cleared) {
      SetFileAttributesW(entry.path.c_str(), entry.attributes);
    }
  }
  return ready;
}

zlib_filefunc_def* Win32FileSystem::ZipFileFunctions() { return zip_reads_.table(); }

}  // namespace patcher::win32
