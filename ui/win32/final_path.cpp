#include "ui/win32/final_path.h"

#include <cstdint>
#include <vector>

#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

std::wstring FinalPath(HANDLE file) {
  std::wstring buffer(MAX_PATH + 64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      if (buffer.compare(0, 4, L"\\\\?\\") == 0) buffer.erase(0, 4);
      return buffer;
    }
    buffer.assign(length + 1, L'\0');  // the size it needs, its terminator included
  }
  return {};
}

std::wstring FinalPathOf(const std::wstring& path, bool own_name) {
  ScopedHandle file(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (own_name ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!file.valid()) return {};
  return FinalPath(file.get());
}

bool ReachName(HANDLE file, ReachedName* out) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  std::vector<std::uint8_t> buffer(4096);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size()))) {
      const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      out->volume = information.dwVolumeSerialNumber;
      out->path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
      return true;
    }
    if (GetLastError() != ERROR_MORE_DATA) return false;
    buffer.resize(buffer.size() * 4);
  }
  return false;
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
