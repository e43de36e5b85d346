/*
 * Reads host files through C streams in blocks of 64 KiB, either whole into a string or two side
 * by side for comparison. Both readers open their files through one helper, which returns an
 * owning handle or a reason built from errno, so an early return also closes what was opened.
 * False means a failure with the reason set; the outcome of a comparison travels separately in
 * `equal`.
 */
#include "tools/patchpack/authoring/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
  // fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const std::filesystem::path& path, std::string* error) {
  File file(OpenHostFile(path, "rb"));
  if (!file) *error = std::string("cannot be read: ") + std::strerror(errno);
  return file;
}

}  // namespace

std::string HostName(const std::filesystem::path& path) { return path.u8string(); }

bool ReadHostFile(const std::filesystem::path& path, std::string* bytes, std::string* error) {
  File file = OpenForReading(path, error);
  if (!file) return false;
  bytes->clear();
  char block[1 << 16];
  while (true) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    bytes->append(block, got);
    // fread returns less than asked only at the end of the file or on an error, and ferror below
    // tells the two apart. A file of exactly 65536 bytes takes a second read, which returns 0.
    if (got < sizeof block) break;
  }
  if (std::ferror(file.get())) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool CompareHostFiles(const std::filesystem::path& a, const std::filesystem::path& b, bool* equal,
                      std::string* error) {
  File file_a = OpenForReading(a, error);
  if (!file_a) return false;
  File file_b = OpenForReading(b, error);
  if (!file_b) return false;
  std::vector<char> block_a(1 << 16), block_b(1 << 16);
  while (true) {
    const std::size_t got_a = std::fread(block_a.data(), 1, block_a.size(), file_a.get());
    const std::size_t got_b = std::fread(block_b.data(), 1, block_b.size(), file_b.get());
    if (std::ferror(file_a.get()) || std::ferror(file_b.get())) {
      *error = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    // Lengths are compared first, so memcmp only looks at bytes that both reads filled.
    if (got_a != got_b || std::memcmp(block_a.data(), block_b.data(), got_a) != 0) {
      *equal = false;
      return true;
    }
    // The blocks are equal here, so a short one means that both files ended together.
    if (got_a < block_a.size()) {
      *equal = true;
      return true;
    }
  }
}

}  // namespace patchpack
