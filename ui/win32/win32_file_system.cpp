#include "ui/win32/win32_file_system.h"

#include <cstdio>

#include <direct.h>

#include "ui/win32/windows_api.h"

#include "ui/win32/program_state.h"
#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

namespace {

// A C runtime stream, closed when it goes if Close was not called.
class StdioFile {
 public:
  explicit StdioFile(std::FILE* file) : file_(file) {}
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  ~StdioFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file != nullptr && std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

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

class StdioWritableFile : public WritableFile {
 public:
  explicit StdioWritableFile(std::FILE* file) : file_(file) {}

  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    std::FILE* file = file_.get();
    if (file == nullptr) return false;
    if (size == 0) return true;
    const long long end = _ftelli64(file);
    return end >= 0 && _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fwrite(data, size, 1, file) == 1 && _fseeki64(file, end, SEEK_SET) == 0;
  }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (file_.get() == nullptr) return false;
    // One item of the whole size: 1 when every byte went out.
    return size == 0 || std::fwrite(data, size, 1, file_.get()) == 1;
  }

  bool Close() override { return file_.Close(); }

 private:
  StdioFile file_;
};

}  // namespace

std::unique_ptr<ReadableFile> Win32FileSystem::OpenForReading(const std::string& path) {
  auto file = std::make_unique<Win32ReadableFile>(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->valid()) return nullptr;
  return file;
}

std::unique_ptr<WritableFile> Win32FileSystem::CreateFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  return std::make_unique<StdioWritableFile>(file);
}

bool Win32FileSystem::ReadFile(const std::string& path, std::size_t max_size,
                               std::string* contents) {
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (file.get() == nullptr) return false;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > max_size - bytes.size()) return false;
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return false;
  *contents = std::move(bytes);
  return true;
}

void Win32FileSystem::MakeFolder(const std::string& path) { _mkdir(path.c_str()); }

void Win32FileSystem::RemoveFile(const std::string& path) { std::remove(path.c_str()); }

bool Win32FileSystem::SyncFile(const std::string& path) {
  ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && FlushFileBuffers(file.get()) != FALSE;
}

bool Win32FileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

zlib_filefunc_def* Win32FileSystem::ZipFileFunctions() { return zip_reads_.table(); }

}  // namespace patcher::win32
