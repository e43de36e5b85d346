#pragma once

// A file read in pieces at any offset, for the payloads `wrap` and `inspect`
// stream instead of holding whole. Paths are UTF-8.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace patchpack {

// A stretch of a file: a payload, alone in its file or inside a program.
struct FileRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class InputFile {
 public:
  // Opens `path` for reading; throws std::runtime_error with the reason
  // (a folder included).
  explicit InputFile(std::string path);

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Exactly `count` bytes at `offset` into `out`; throws std::runtime_error
  // when the file cannot be read there or ends before them.
  void ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t size_ = 0;
};

}  // namespace patchpack
