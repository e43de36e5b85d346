// Makes the delta of two files, checks that it applies back to the new one,
// and prints its size raw and LZMA-compressed, with the time it took:
//   encoder_bench OLD NEW [DELTA_OUT] [--filter auto|none|x86|x64]
//                 [--limit BYTES] [--settings GAIN:RUN,...] [--threads N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/encoder/delta_encoder.h"
#include "delta/encoder/lzma_estimate.h"

namespace {

using patcher::delta::EncoderInput;

// A file read by offset.
class FileInput : public EncoderInput {
 public:
  // Finds the size by seeking to the end. The position left there does not matter, since ReadAt
  // seeks before each read.
  explicit FileInput(const char* path) : file_(path, std::ios::binary) {
    file_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(file_.tellg());
  }
  bool ok() const { return static_cast<bool>(file_); }
  std::uint64_t Size() const override { return size_; }
  // All or nothing: a range that reaches past the end of the file counts as a failure, even though
  // some bytes may have been copied into `data`.
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override {
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (!file_) {
      *error = "cannot read";
      // A short read leaves the stream in a failed state in which later seeks and reads do
      // nothing. Clearing it confines the failure to this call.
      file_.clear();
      return false;
    }
    return true;
  }

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

// Lets the applier read through the same open file as the encoder did. Its interface has no place
// for an error text, so the text is dropped and only the result passed on. The input is held by
// reference and must outlive this object.
class FileBase : public patcher::delta::DeltaBase {
 public:
  explicit FileBase(FileInput& input) : input_(input) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    std::string error;
    return input_.ReadAt(offset, data, size, &error);
  }

 private:
  FileInput& input_;
};

// Compares the applied result with the new file as it comes.
class CheckingOutput : public patcher::delta::DeltaOutput {
 public:
  explicit CheckingOutput(FileInput& expected) : expected_(expected) {}
  // Pieces must arrive in order and without gaps, as `at_` is the only record of the position.
  // Output that runs beyond the expected file fails as well, because the read of the expected
  // bytes then fails. `at_` moves on only after a match.
  bool Write(const std::uint8_t* data, std::size_t size) override {
    buffer_.resize(size);
    std::string error;
    if (!expected_.ReadAt(at_, buffer_.data(), size, &error)) return false;
    if (std::memcmp(buffer_.data(), data, size) != 0) return false;
    at_ += size;
    return true;
  }

 private:
  FileInput& expected_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: encoder_bench OLD NEW [DELTA_OUT] [options]\n");
    return 2;
  }
  patcher::delta::EncoderOptions options;
  const char* out_path = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--filter" && i + 1 < argc) {
      const std::string value = argv[++i];
      // A value other than x86, x64 or none selects auto, misspelt ones included.
      options.filter = value == "x86"    ? patcher::delta::FilterChoice::kX86
                       : value == "x64"  ? patcher::delta::FilterChoice::kX64
                       : value == "none" ? patcher::delta::FilterChoice::kNone
                                         : patcher::delta::FilterChoice::kAuto;
    } else if (arg == "--limit" && i + 1 < argc) {
      options.suffix_sort_limit = std::stoull(argv[++i]);
    } else if (arg == "--settings" && i + 1 < argc) {
      // GAIN:RUN[,GAIN:RUN...]
      std::string list = argv[++i];
      // For "64:8,128" the first turn stores {64, 8} and moves `at` to 5. The second finds no
      // comma, takes the rest and stores {128, 0}, as a missing run counts as 0. `at` then becomes
      // 9, past the length of 8, which ends the loop.
      for (std::size_t at = 0; at < list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(at, comma - at);
        const std::size_t colon = item.find(':');
        options.settings.push_back(
            {std::stoul(item.substr(0, colon)),
             colon == std::string::npos ? 0 : std::stoul(item.substr(colon + 1))});
        at = comma + 1;
      }
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      // Whatever matches no option above is taken as the output path, and the last such argument
      // wins.
      out_path = argv[i];
    }
  }
  FileInput base(argv[1]);
  FileInput result(argv[2]);
  if (!base.ok() || !result.ok()) {
    std::fprintf(stderr, "cannot open the inputs\n");
    return 1;
  }
  std::vector<std::uint8_t> delta;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  if (!patcher::delta::MakeDelta(base, result, options, &delta, &error)) {
    std::fprintf(stderr, "MakeDelta: %s\n", error.c_str());
    return 1;
  }
  // Stopped before the delta is applied back and before the LZMA size is computed, so the printed
  // time is that of the encoding alone.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FileBase applied_base(base);
  CheckingOutput output(result);
  // The check runs before anything is printed or saved: a delta that does not reproduce the new
  // file ends the program with 1, with no sizes shown and no output file written.
  const auto applied = patcher::delta::ApplyDelta(delta.data(), delta.size(), applied_base,
                                                  base.Size(), result.Size(), output);
  if (applied != patcher::delta::ApplyResult::kDone) {
    std::fprintf(stderr, "the delta does not apply back (%d)\n", static_cast<int>(applied));
    return 1;
  }
  // It is the presence of the variable that counts, not its value. When it is set, the compression
  // is skipped and the lzma column shows 0.
  const bool compress = std::getenv("ENCODER_BENCH_NO_LZMA") == nullptr;
  // The filter number is the first byte of the delta stream, which shows what was chosen under
  // auto; an empty stream prints 0.
  std::printf("filter %u raw %zu lzma %llu seconds %.2f\n", delta.empty() ? 0u : delta[0],
              delta.size(),
              compress ? static_cast<unsigned long long>(
                             patcher::delta::CompressedSize(delta.data(), delta.size()))
                       : 0ull,
              seconds);
  if (out_path != nullptr) {
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(delta.data()),
              static_cast<std::streamsize>(delta.size()));
  }
  return 0;
}
