#include "ui/win32/final_path.h"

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

bool IsWithin(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return path.size() == folder.size() || folder.back() == L'\\' || path[folder.size()] == L'\\';
}

}  // namespace patcher::win32
