#include "ui/win32/registry.h"

#include "ui/win32/windows_api.h"

#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

std::string ReadRegistryString(const char* key_path, const char* value_name) {
  ScopedRegKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, key.Receive()) !=
      ERROR_SUCCESS) {
    return {};
  }
  // One byte is held back for the NUL written after the value's bytes, which
  // the registry does not promise to end with one.
  char buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - 1;
  if (RegQueryValueExA(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                       &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  buffer[size] = '\0';
  return std::string(buffer);
}

}  // namespace patcher::win32
