#include "ui/win32/final_path.h"

#include <cstdint>
#include <vector>

#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

// The handle's path from its volume's root (FileNameInfo, any length).
bool ReachPath(HANDLE file, std::wstring* out) {
  std::vector<std::uint8_t> buffer(4096);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size()))) {
      const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      out->assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
      return true;
    }
    if (GetLastError() != ERROR_MORE_DATA) return false;
    buffer.resize(buffer.size() * 4);
  }
  return false;
}

namespace {

// The serial number of the handle's volume. Asked alone: under Wine,
// GetFileInformationByHandle works out the handle's path as well, which costs
// as much again (a walk of every folder above it), and the volume itself is a
// round trip to the mount manager.
// Where the volume cannot say (Wine on a file system its mount manager does
// not know, a tmpfs), GetFileInformationByHandle as before: Wine gives the
// number 0 there, for every handle alike.
bool ReachVolume(HANDLE file, DWORD* serial) {
  if (GetVolumeInformationByHandleW(file, nullptr, 0, serial, nullptr, nullptr, nullptr, 0)) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  *serial = information.dwVolumeSerialNumber;
  return true;
}

}  // namespace

bool ReachName(HANDLE file, ReachedName* out) {
  return ReachVolume(file, &out->volume) && ReachPath(file, &out->path);
}

bool ReachFolder(const std::wstring& folder, ReachedName* out) {
  ScopedHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && ReachName(handle.get(), out);
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool ReachWindowsFolder(ReachedName* out) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  return length != 0 && length <= MAX_PATH && ReachFolder(std::wstring(buffer, length), out);
}

bool FolderInside(const std::wstring& folder, const ReachedName& windows) {
  ScopedHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !handle.valid() || HandleInside(handle.get(), windows);
}

bool HandleInside(HANDLE folder, const ReachedName& windows) {
  std::wstring path;
  if (!ReachPath(folder, &path)) return true;
  // The volume matters only where the path does: a folder elsewhere on any
  // volume is outside, and costs no question of its volume.
  if (!IsWithin(path, windows.path)) return false;
  DWORD volume = 0;
  return !ReachVolume(folder, &volume) || volume == windows.volume;
}

bool IsWithin(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return path.size() == folder.size() || folder.back() == L'\\' || path[folder.size()] == L'\\';
}

}  // namespace patcher::win32
