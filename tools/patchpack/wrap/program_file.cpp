/*
 * Reads whole files into memory, and builds an output program under a temporary name that replaces
 * the target only once its bytes are on disk. Constructing a writer creates the temporary, Append
 * and Overwrite fill it, and Commit syncs and closes it, sets its mode, renames it and then gives
 * up the name. On an earlier exit, destroying the state closes the stream and removes the
 * temporary. Platform differences sit behind helpers with the same names on both sides.
 */
#include "tools/patchpack/wrap/program_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tools/patchpack/host/host_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace patchpack {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes the reason from errno, so call it straight after the failing call, before another one can
// overwrite the value.
std::runtime_error Failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::filesystem::path HostPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// The error_code overload reports a failed removal without throwing, which matters because the
// caller is a destructor that may run during unwinding.
void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(HostPath(path), ignored);
}

// Removes the temporary unless it was renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!path_.empty()) RemoveFile(path_);
  }
  const std::string& path() const { return path_; }
  // An empty path tells the destructor that there is nothing left to remove.
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

#ifdef _WIN32

bool SeekTo(std::FILE* file, std::uint64_t offset) {
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::unique_ptr<std::FILE, FileCloser> CreateProgramFile(const std::string& path, bool) {
  return std::unique_ptr<std::FILE, FileCloser>(OpenHostFile(HostPath(path), "wb"));
}

bool SyncFile(std::FILE* file) { return _commit(_fileno(file)) == 0; }

void MakeExecutable(const std::string&) {}

void ReplaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move would fail when `to` exists; MOVEFILE_WRITE_THROUGH
  // makes it return only after the move has reached the disk.
  if (!MoveFileExW(HostPath(from).c_str(), HostPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::runtime_error("cannot write " + to + ": Windows error " +
                             std::to_string(GetLastError()));
  }
}

#else

bool SeekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::unique_ptr<std::FILE, FileCloser> CreateProgramFile(const std::string& path, bool executable) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return nullptr;
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
  // fdopen owns the descriptor only when it succeeds; after a failure it must be closed here or it
  // leaks.
  if (!file) ::close(fd);
  return file;
}

bool SyncFile(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

// The creation mode passes through the umask; a program must be runnable.
void MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) throw Failure("cannot make executable", path);
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw Failure("cannot write", to);
}

#endif

}  // namespace

std::vector<std::uint8_t> ReadBinaryFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenHostFile(HostPath(path), "rb"));
  if (!file) throw Failure("cannot open", path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short read means the end or an error, and ferror tells them apart below. A file of exactly
    // 64 KiB takes a second, empty read to end the loop.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw Failure("cannot read", path);
  return bytes;
}

// Member order matters. `temporary` is built from `path`, so `path` comes first; `file` comes last
// so that it is destroyed first, closing the stream before the temporary's name is removed.
struct ProgramFileWriter::State {
  std::string path;
  bool executable;
  TemporaryName temporary;
  std::unique_ptr<std::FILE, FileCloser> file;
  State(std::string out, bool exec)
      : path(std::move(out)), executable(exec), temporary(path + ".wrap-tmp") {}
};

ProgramFileWriter::ProgramFileWriter(std::string path, bool executable)
    : state_(new State(std::move(path), executable)) {
  state_->file = CreateProgramFile(state_->temporary.path(), executable);
  if (!state_->file) throw Failure("cannot create", state_->temporary.path());
}

// The temporary goes with the state, unless Commit kept it.
ProgramFileWriter::~ProgramFileWriter() = default;

void ProgramFileWriter::Append(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;  // an empty vector's data may be null
  if (std::fwrite(data, 1, size, state_->file.get()) != size) {
    throw Failure("cannot write", state_->temporary.path());
  }
  // Counted only after a full write: this is the end offset that Overwrite returns to.
  size_ += size;
}

void ProgramFileWriter::Overwrite(std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t size) {
  std::FILE* file = state_->file.get();
  // The last seek puts the stream back at the end, so the next Append continues there. size_ does
  // not change, so the range must lie within what was already appended.
  if (!SeekTo(file, offset) || std::fwrite(data, 1, size, file) != size || !SeekTo(file, size_)) {
    throw Failure("cannot write", state_->temporary.path());
  }
}

void ProgramFileWriter::Commit() {
  std::FILE* file = state_->file.get();
  // The order matters: fflush hands the stdio buffer to the system, and only then can the sync
  // push those bytes to the disk.
  if (std::fflush(file) != 0 || !SyncFile(file)) {
    throw Failure("cannot write", state_->temporary.path());
  }
  // fclose ends the stream even when it fails, so release() keeps the deleter from closing it a
  // second time.
  if (std::fclose(state_->file.release()) != 0) {
    throw Failure("cannot write", state_->temporary.path());
  }
  if (state_->executable) MakeExecutable(state_->temporary.path());
  ReplaceFile(state_->temporary.path(), state_->path);
  // Must follow the rename, so that a failed one still removes the temporary.
  state_->temporary.Keep();
}

void WriteProgramFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool executable) {
  ProgramFileWriter writer(path, executable);
  writer.Append(bytes.data(), bytes.size());
  writer.Commit();
}

std::string RunningProgramFolder() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // Zero means failure, and a length equal to the buffer's size means the path was cut off.
  if (length == 0 || length >= buffer.size()) return std::string();
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path().u8string();
#else
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  // readlink writes no terminating zero, so its result alone gives the length.
  buffer.resize(static_cast<std::size_t>(length));
  const std::size_t slash = buffer.find_last_of('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
#endif
}

}  // namespace patchpack
