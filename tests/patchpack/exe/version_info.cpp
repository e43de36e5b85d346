// version_info.exe FILE: reads FILE's version resource the way Explorer does,
// with GetFileVersionInfoW and VerQueryValueW, and prints what it finds as
// UTF-8 lines for tests/patchpack/exe/run_exe_tests.py:
//   fixed FILE_MS FILE_LS PRODUCT_MS PRODUCT_LS   (hexadecimal)
//   translation LANGUAGE CODEPAGE                 (hexadecimal, each pair)
//   string KEY=VALUE                              (each key that is present)
// Exit status 1 when the file has no version resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

const wchar_t* const kKeys[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                L"ProductName",  L"ProductVersion"};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: version_info.exe FILE\n", stderr);
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::printf("no version resource (error %lu)\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
    std::printf("GetFileVersionInfoW failed (error %lu)\n", GetLastError());
    return 1;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("fixed %08lx %08lx %08lx %08lx\n", fixed->dwFileVersionMS, fixed->dwFileVersionLS,
                fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    std::printf("no translation\n");
    return 1;
  }
  const auto* pairs = static_cast<const WORD*>(value);
  for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
    std::printf("translation %04x %04x\n", pairs[i], pairs[i + 1]);
  }
  wchar_t table[32];
  swprintf(table, 32, L"\\StringFileInfo\\%04x%04x\\", pairs[0], pairs[1]);
  for (const wchar_t* key : kKeys) {
    const std::wstring query = std::wstring(table) + key;
    if (VerQueryValueW(data.data(), query.c_str(), &value, &length) && length > 0) {
      std::printf("string %s=%s\n", Utf8(key).c_str(),
                  Utf8(static_cast<const wchar_t*>(value)).c_str());
    }
  }
  return 0;
}
