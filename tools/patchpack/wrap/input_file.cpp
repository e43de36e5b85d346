#include "tools/patchpack/wrap/input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

// Seeks by a 64-bit offset: long is 32 bits on Windows.
bool SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A read that finds no error but fewer bytes than the size said: the file
// was cut while it was being read.
std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " " + path + ": " +
                            (error != 0 ? std::strerror(error) : "it ended early"));
}

}  // namespace

InputFile::InputFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path host = std::filesystem::u8path(path_);
  std::error_code error;
  if (std::filesystem::is_directory(host, error)) {
    throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(EISDIR));
  }
  errno = 0;
  file_.reset(OpenHostFile(host, "rb"));
  if (!file_) throw Failure("cannot read", path_, errno);
  errno = 0;
  const std::uintmax_t size = std::filesystem::file_size(host, error);
  if (error) throw Failure("cannot read", path_, error.value());
  size_ = size;
}

void InputFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  if (count == 0) return;
  errno = 0;
  if (offset > size_ || count > size_ - offset || !SeekTo(file_.get(), offset) ||
      std::fread(out, 1, count, file_.get()) != count) {
    throw Failure("cannot read", path_, std::ferror(file_.get()) ? errno : 0);
  }
}

}  // namespace patchpack
