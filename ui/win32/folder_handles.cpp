#include "ui/win32/folder_handles.h"

#include <winternl.h>

namespace patcher::win32 {

namespace {

// NtCreateFile, from ntdll as the process has it: looked up, not imported,
// since the program imports only what is safe to load before WinMain (ntdll
// is in every process from its start, and never searched for).
using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                              ULONG, PVOID, ULONG);

NtCreateFileFunction FindNtCreateFile() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<NtCreateFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
}

constexpr ACCESS_MASK kHeldAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

HANDLE OpenFolderToMakeIn(const std::wstring& folder) {
  const HANDLE handle = CreateFileW(folder.c_str(), kHeldAccess, kHeldSharing, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE MakeFolderIn(HANDLE parent, const std::wstring& name) {
  const NtCreateFileFunction create = FindNtCreateFile();
  if (create == nullptr || name.empty() || name.size() > 32767 ||
      name.find_first_of(L"\\/") != std::wstring::npos) {
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<wchar_t*>(name.c_str());
  unicode_name.Length = unicode_name.MaximumLength =
      static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK status_block;
  HANDLE made = nullptr;
  // FILE_CREATE: a name that exists (a folder, a file or a link) fails,
  // as CreateDirectoryW fails there; FILE_OPEN_REPARSE_POINT keeps a link
  // placed at the name meanwhile from being followed.
  const NTSTATUS status = create(&made, kHeldAccess, &attributes, &status_block, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, kHeldSharing, FILE_CREATE,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
                                 nullptr, 0);
  if (status < 0 || made == nullptr) return INVALID_HANDLE_VALUE;
  return made;
}

}  // namespace patcher::win32
