// path_costs.exe FOLDER DEEPEST STEP [REPEATS]
//
// Makes a chain of nested folders "d\d\..." in FOLDER, one level at a time
// through a handle on the one before (so that the chain itself costs as
// little as it can), and every STEP levels times the Win32 file calls the
// install makes at that depth, REPEATS times each (default 5), printing
// "DEPTH CALL MILLISECONDS" per call, tab-separated. Under Wine most of them
// cost in proportion to the square of the depth: each walks every folder
// above the name once per folder (a stat of each prefix, or the server's
// realpath of the whole path), where Windows and Linux walk the path once.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                              ULONG, PVOID, ULONG);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

double Seconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A folder `name` in the folder `root` holds, opened (or created, with
// FILE_CREATE) through NtCreateFile relative to it.
HANDLE OpenIn(NtCreateFileFunction create, HANDLE root, const std::wstring& name,
              ULONG disposition) {
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<wchar_t*>(name.c_str());
  unicode_name.Length = unicode_name.MaximumLength =
      static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status_block;
  HANDLE handle = nullptr;
  const NTSTATUS status = create(
      &handle, FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE, &attributes, &status_block, nullptr,
      FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  return status < 0 ? INVALID_HANDLE_VALUE : handle;
}

void Time(int depth, const char* call, int repeats, const std::function<void()>& body) {
  const double start = Seconds();
  for (int i = 0; i < repeats; ++i) body();
  std::printf("%d\t%s\t%.3f\n", depth, call, (Seconds() - start) * 1000 / repeats);
  std::fflush(stdout);
}

HANDLE OpenFolder(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void Dispose(HANDLE handle) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(handle);
}

void TimeCalls(NtCreateFileFunction create, int depth, const std::wstring& path,
               const std::vector<HANDLE>& chain, int repeats) {
  const std::wstring made = path + L"\\x";
  Time(depth, "GetFileAttributesW, existing", repeats, [&] { GetFileAttributesW(path.c_str()); });
  Time(depth, "GetFileAttributesW, missing name", repeats,
       [&] { GetFileAttributesW(made.c_str()); });
  Time(depth, "CreateDirectoryW + RemoveDirectoryW", repeats, [&] {
    CreateDirectoryW(made.c_str(), nullptr);
    RemoveDirectoryW(made.c_str());
  });
  Time(depth, "NtCreateFile(FILE_CREATE) in a held folder + delete by handle", repeats,
       [&] { Dispose(OpenIn(create, chain.back(), L"x", FILE_CREATE)); });
  Time(depth, "CreateFileW of the folder + CloseHandle", repeats,
       [&] { CloseHandle(OpenFolder(path)); });
  Time(depth, "NtCreateFile(FILE_OPEN) in a held folder + CloseHandle", repeats,
       [&] { CloseHandle(OpenIn(create, chain[chain.size() - 2], L"d", FILE_OPEN)); });
  const HANDLE folder = OpenFolder(path);
  Time(depth, "GetFileInformationByHandle", repeats, [&] {
    BY_HANDLE_FILE_INFORMATION information;
    GetFileInformationByHandle(folder, &information);
  });
  Time(depth, "GetVolumeInformationByHandleW (serial number)", repeats, [&] {
    DWORD serial = 0;
    GetVolumeInformationByHandleW(folder, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  });
  std::vector<unsigned char> buffer(1 << 20);
  Time(depth, "GetFileInformationByHandleEx(FileNameInfo)", repeats, [&] {
    GetFileInformationByHandleEx(folder, FileNameInfo, buffer.data(),
                                 static_cast<DWORD>(buffer.size()));
  });
  Time(depth, "GetFileInformationByHandleEx(FileBasicInfo)", repeats, [&] {
    FILE_BASIC_INFO basic;
    GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic);
  });
  CloseHandle(folder);
  std::vector<wchar_t> name(1 << 16);
  Time(depth, "GetLongPathNameW, existing", repeats,
       [&] { GetLongPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size())); });
  const std::wstring fresh = path + L"\\f.0";
  const std::wstring file = path + L"\\f";
  Time(depth, "CreateFileW(CREATE_NEW) + MoveFileExW + DeleteFileW", repeats, [&] {
    const HANDLE created = CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    MoveFileExW(fresh.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    // By name: Wine deletes a handle opened before a rename under its old one.
    CloseHandle(created);
    DeleteFileW(file.c_str());
  });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: path_costs FOLDER DEEPEST STEP [REPEATS]\n");
    return 2;
  }
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto create = reinterpret_cast<NtCreateFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  if (create == nullptr || !SetCurrentDirectoryW(argv[1])) {
    std::fprintf(stderr, "path_costs: no NtCreateFile, or no folder %ls\n", argv[1]);
    return 1;
  }
  const int deepest = _wtoi(argv[2]);
  const int step = _wtoi(argv[3]) > 0 ? _wtoi(argv[3]) : 1;
  const int repeats = argc > 4 ? _wtoi(argv[4]) : 5;
  CreateDirectoryW(L"d", nullptr);
  std::vector<HANDLE> chain{CreateFileW(L"d", FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                        kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  std::wstring path = L"d";
  for (int depth = 1; depth <= deepest; ++depth) {
    if (depth % step == 0) TimeCalls(create, depth, path, chain, repeats);
    const HANDLE next = OpenIn(create, chain.back(), L"d", FILE_CREATE);
    if (next == INVALID_HANDLE_VALUE) {
      std::printf("no level %d\n", depth + 1);
      break;
    }
    chain.push_back(next);
    path += L"\\d";
  }
  // The chain goes again, innermost first, through the handles held.
  for (auto handle = chain.rbegin(); handle != chain.rend(); ++handle) Dispose(*handle);
  return 0;
}
