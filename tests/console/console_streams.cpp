/*
 * Backs the test streams with a temporary file for input and a growing memory buffer for output.
 */
#include "tests/console/console_streams.h"

#include <cstdlib>
#include <stdexcept>

namespace patcher::testing {

InputStream::InputStream(const std::string& text) : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  std::fwrite(text.data(), 1, text.size(), file_);
  // Without this, reading would start at the end of the text.
  std::rewind(file_);
}

InputStream::~InputStream() { std::fclose(file_); }

OutputStream::OutputStream() : file_(::open_memstream(&buffer_, &size_)) {
  if (file_ == nullptr) throw std::runtime_error("open_memstream failed");
}

OutputStream::~OutputStream() {
  // The stream uses the buffer until it is closed, so the buffer is freed second.
  std::fclose(file_);
  std::free(buffer_);
}

std::string OutputStream::text() {
  // buffer_ and size_ are current only after a flush.
  std::fflush(file_);
  return std::string(buffer_, size_);
}

}  // namespace patcher::testing
