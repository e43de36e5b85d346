#include "ui/win32/registry.h"

#include "ui/win32/windows_api.h"

#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

std::wstring ReadRegistryString(const wchar_t* key_path, const wchar_t* value_name) {
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, key.Receive()) !=
      ERROR_SUCCESS) {
    return {};
  }
  // One character is held back for the NUL written after the value's data,
  // which the registry does not promise to end with one.
  wchar_t buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof buffer[0];
  if (RegQueryValueExW(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                       &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // An odd byte count leaves half a character: it is dropped.
  buffer[size / sizeof buffer[0]] = L'\0';
  return std::wstring(buffer);
}

}  // namespace patcher::win32
