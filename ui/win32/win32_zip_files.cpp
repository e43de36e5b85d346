/*
 * Gives minizip its file callbacks on top of Win32 handles. Open allocates a ZipStream, minizip
 * passes that pointer back to the other callbacks, and Close frees it. A failed read, write, tell
 * or seek stores its GetLastError code in the stream, where Error reports it; a later success does
 * not clear it.
 */
#include "ui/win32/win32_zip_files.h"

#include <new>

#include "ui/win32/win32_file_system.h"
#include "ui/win32/windows_api.h"

namespace patcher::win32 {

namespace {

// One open archive stream and the last error on it.
struct ZipStream {
  HANDLE file;
  DWORD error;
};

ZipStream* AsStream(voidpf stream) { return static_cast<ZipStream*>(stream); }

voidpf ZCALLBACK Open(voidpf, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  try {
    const std::wstring path = WidePath(filename);
    HANDLE file = INVALID_HANDLE_VALUE;
    // The mask keeps both access bits, so an update (read and write, 3) does not equal read alone
    // (1) and falls through to the next branches. A mode matching no branch leaves the handle
    // invalid and yields null.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
      file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
      file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
      file = CreateFreshFile(path, GENERIC_READ | GENERIC_WRITE);
    }
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    ZipStream* stream = new (std::nothrow) ZipStream{file, 0};
    // With a null result minizip has no stream to pass to Close, so the handle must be closed
    // here.
    if (stream == nullptr) CloseHandle(file);
    return stream;
  } catch (...) {
    return nullptr;  // no exception may cross minizip's C frames
  }
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buffer, uLong size) {
  DWORD got = 0;
  if (!ReadFile(AsStream(stream)->file, buffer, size, &got, nullptr)) {
    const DWORD error = GetLastError();
    // Reaching the end is not kept as an error; the caller sees it as a short count.
    if (error != ERROR_HANDLE_EOF) AsStream(stream)->error = error;
  }
  return got;
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buffer, uLong size) {
  DWORD written = 0;
  if (!WriteFile(AsStream(stream)->file, buffer, size, &written, nullptr)) {
    AsStream(stream)->error = GetLastError();
  }
  return written;
}

long ZCALLBACK Tell(voidpf, voidpf stream) {
  LARGE_INTEGER position{};
  LARGE_INTEGER none{};
  // Moving by zero from the current position reports that position without changing it.
  if (!SetFilePointerEx(AsStream(stream)->file, none, &position, FILE_CURRENT)) {
    AsStream(stream)->error = GetLastError();
    return -1;
  }
  return static_cast<long>(position.LowPart);
}

long ZCALLBACK Seek(voidpf, voidpf stream, uLong offset, int origin) {
  DWORD method;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR:
      method = FILE_CURRENT;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      method = FILE_END;
      break;
    case ZLIB_FILEFUNC_SEEK_SET:
      method = FILE_BEGIN;
      break;
    default:
      return -1;
  }
  LARGE_INTEGER distance{};
  // The offset is unsigned, so the distance is never negative: from the end, 0 lands exactly on
  // the file's size.
  distance.QuadPart = offset;
  if (!SetFilePointerEx(AsStream(stream)->file, distance, nullptr, method)) {
    AsStream(stream)->error = GetLastError();
    return -1;
  }
  return 0;
}

int ZCALLBACK Close(voidpf, voidpf stream) {
  ZipStream* owned = AsStream(stream);
  const bool closed = CloseHandle(owned->file) != FALSE;
  // The stream is freed even when CloseHandle failed, so it must not be used again whatever Close
  // returns.
  delete owned;
  return closed ? 0 : -1;
}

int ZCALLBACK Error(voidpf, voidpf stream) { return static_cast<int>(AsStream(stream)->error); }

}  // namespace

void FillWin32ZipFunctions(zlib_filefunc_def* functions) {
  functions->zopen_file = Open;
  functions->zread_file = Read;
  functions->zwrite_file = Write;
  functions->ztell_file = Tell;
  functions->zseek_file = Seek;
  functions->zclose_file = Close;
  functions->zerror_file = Error;
  functions->opaque = nullptr;
}

}  // namespace patcher::win32
