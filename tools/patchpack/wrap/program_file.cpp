#include "tools/patchpack/wrap/program_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace patchpack {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::runtime_error Failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Removes the temporary unless it was renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::vector<std::uint8_t> ReadBinaryFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) throw Failure("cannot open", path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw Failure("cannot read", path);
  return bytes;
}

void WriteProgramFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool executable) {
  TemporaryName temporary(path + ".wrap-tmp");
  {
    const int fd = ::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          executable ? 0755 : 0644);
    if (fd < 0) throw Failure("cannot create", temporary.path());
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
    if (!file) {
      ::close(fd);
      throw Failure("cannot create", temporary.path());
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0 || ::fsync(fd) != 0) {
      throw Failure("cannot write", temporary.path());
    }
    if (std::fclose(file.release()) != 0) throw Failure("cannot write", temporary.path());
  }
  // The creation mode passes through the umask; a program must be runnable.
  if (executable && ::chmod(temporary.path().c_str(), 0755) != 0) {
    throw Failure("cannot make executable", temporary.path());
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) throw Failure("cannot write", path);
  temporary.Keep();
}

std::string RunningProgramFolder() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  buffer.resize(static_cast<std::size_t>(length));
  const std::size_t slash = buffer.find_last_of('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

}  // namespace patchpack
