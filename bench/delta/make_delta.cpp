// The delta workload's driver: makes the delta stream from BASE to RESULT
// with the project's encoder, writes it to OUT and, with --check, applies it
// to BASE and compares what comes out with RESULT byte for byte.
//
//   make_delta BASE RESULT OUT [--check] [--filter auto|none|x86|x64] [--threads N]
//
// Prints "stream BYTES", "encode_seconds S" and, with --check,
// "apply_seconds S" and "check ok". Exit status 1 when a file cannot be read
// or written, or the check fails.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/encoder/delta_encoder.h"

namespace {

using patcher::delta::ApplyResult;

// A file descriptor, closed when the holder goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadFully(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// A file read by offset, for the encoder and for the applier.
class FileBytes : public patcher::delta::EncoderInput, public patcher::delta::DeltaBase {
 public:
  explicit FileBytes(const char* path) : path_(path), fd_(open(path, O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_.get() >= 0 && fstat(fd_.get(), &info) == 0)
      size_ = static_cast<std::uint64_t>(info.st_size);
  }
  bool ok() const { return fd_.get() >= 0; }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override {
    if (ReadFully(fd_.get(), offset, data, size)) return true;
    *error =
        path_ + ": cannot read " + std::to_string(size) + " bytes at " + std::to_string(offset);
    return false;
  }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    return ReadFully(fd_.get(), offset, data, size);
  }

 private:
  std::string path_;
  Fd fd_;
  std::uint64_t size_ = 0;
};

// Takes the applier's output and compares it with the expected file as it
// comes, holding one block of it.
class CompareOutput : public patcher::delta::DeltaOutput {
 public:
  explicit CompareOutput(FileBytes& expected) : expected_(expected) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    buffer_.resize(size);
    std::string error;
    if (position_ + size > expected_.Size() ||
        !expected_.ReadAt(position_, buffer_.data(), size, &error) ||
        std::memcmp(buffer_.data(), data, size) != 0) {
      mismatch_ = true;
    }
    position_ += size;
    return true;
  }
  bool matches() const { return !mismatch_ && position_ == expected_.Size(); }

 private:
  FileBytes& expected_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;
  bool mismatch_ = false;
};

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_delta BASE RESULT OUT [--check] [--filter auto|none|x86|x64] "
               "[--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  patcher::delta::EncoderOptions options;
  bool check = false;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (arg == "--filter" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value == "auto") {
        options.filter = patcher::delta::FilterChoice::kAuto;
      } else if (value == "none") {
        options.filter = patcher::delta::FilterChoice::kNone;
      } else if (value == "x86") {
        options.filter = patcher::delta::FilterChoice::kX86;
      } else if (value == "x64") {
        options.filter = patcher::delta::FilterChoice::kX64;
      } else {
        return Usage();
      }
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      return Usage();
    }
  }
  FileBytes base(argv[1]);
  FileBytes result(argv[2]);
  if (!base.ok() || !result.ok()) {
    std::fprintf(stderr, "make_delta: cannot open %s\n", base.ok() ? argv[2] : argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> stream;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  if (!patcher::delta::MakeDelta(base, result, options, &stream, &error)) {
    std::fprintf(stderr, "make_delta: %s\n", error.c_str());
    return 1;
  }
  const double encode_seconds = SecondsSince(start);
  if (!WriteFile(argv[3], stream)) {
    std::fprintf(stderr, "make_delta: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("stream %zu\nencode_seconds %.3f\n", stream.size(), encode_seconds);
  if (!check) return 0;
  CompareOutput output(result);
  const auto apply_start = std::chrono::steady_clock::now();
  const ApplyResult applied = patcher::delta::ApplyDelta(stream.data(), stream.size(), base,
                                                         base.Size(), result.Size(), output);
  std::printf("apply_seconds %.3f\n", SecondsSince(apply_start));
  if (applied != ApplyResult::kDone || !output.matches()) {
    std::fprintf(stderr,
                 "make_delta: the stream does not make RESULT from BASE (apply result %d)\n",
                 static_cast<int>(applied));
    return 1;
  }
  std::printf("check ok\n");
  return 0;
}
