#pragma once

// Standard streams for the console's parts in tests: an input made of a given
// text and an output collected in memory.

#include <cstdio>
#include <string>

namespace patcher::testing {

// A read stream holding `text`; closed with the object.
class InputStream {
 public:
  explicit InputStream(const std::string& text);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// A write stream whose bytes text() returns; closed with the object.
class OutputStream {
 public:
  OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();
  std::FILE* get() const { return file_; }
  std::string text();

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace patcher::testing
