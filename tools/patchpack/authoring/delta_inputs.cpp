#include "tools/patchpack/authoring/delta_inputs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

bool SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Bytes held in memory, owned by the input.
class HeldInput : public patcher::delta::EncoderInput {
 public:
  explicit HeldInput(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), view_(bytes_.data(), bytes_.size()) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
              std::string* error) override {
    return view_.ReadAt(offset, data, size, error);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  patcher::delta::MemoryInput view_;
};

// A temporary file, removed when the input goes.
class TemporaryFileInput : public HostFileInput {
 public:
  TemporaryFileInput(std::FILE* file, std::uint64_t size, fs::path path)
      : HostFileInput(file, size), path_(std::move(path)) {}
  ~TemporaryFileInput() override {
    // Windows cannot remove an open file: closed first.
    CloseFile();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  fs::path path_;
};

}  // namespace

std::unique_ptr<HostFileInput> HostFileInput::Open(const fs::path& path, std::uint64_t size,
                                                   std::string* error) {
  std::FILE* file = OpenHostFile(path, "rb");
  if (!file) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<HostFileInput>(new HostFileInput(file, size));
}

HostFileInput::~HostFileInput() { CloseFile(); }

void HostFileInput::CloseFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool HostFileInput::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
                           std::string* error) {
  if (offset > size_ || size > size_ - offset) {
    *error = "read past the end";
    return false;
  }
  if (size == 0) return true;
  if (!SeekTo(file_, offset) || std::fread(data, 1, size, file_) != size) {
    *error = std::ferror(file_) ? std::string("cannot be read: ") + std::strerror(errno)
                                : "it is shorter than when the patch was worked out";
    return false;
  }
  return true;
}

bool PrepareDeltaSide(const ByteSource& source, const SideLimits& limits, DeltaSide* side,
                      std::string* error) {
  const auto fail = [&](const std::string& reason) {
    *error = reason;
    return false;
  };
  std::string reason;
  std::unique_ptr<ByteReader> reader = source.Open(&reason);
  if (!reader) return fail(reason);
  const fs::path host_file = source.HostFile();
  const bool in_memory = host_file.empty() && source.Size() <= limits.memory_limit;
  std::vector<std::uint8_t> held;
  // An entry too large to hold goes to a temporary file, opened for reading
  // back as well.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spill(nullptr, &std::fclose);
  fs::path spill_path;
  if (host_file.empty() && !in_memory) {
    static std::atomic<unsigned> counter{0};
    const std::string name = "patchpack-" + std::to_string(reinterpret_cast<std::uintptr_t>(side)) +
                             "-" + std::to_string(counter++) + ".tmp";
    spill_path = limits.temporary_folder / name;
    spill.reset(OpenHostFile(spill_path, "w+b"));
    if (!spill) return fail("cannot write a temporary file in " + limits.temporary_folder.string());
  }
  // Removes the temporary on every failure below.
  struct Remover {
    const fs::path* path;
    bool armed = true;
    ~Remover() {
      std::error_code ignored;
      if (armed && !path->empty()) fs::remove(*path, ignored);
    }
  } remover{&spill_path};

  Sha1Digest sha1;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::uint8_t> block(1u << 16);
  std::uint64_t total = 0;
  while (true) {
    std::size_t got = 0;
    if (!reader->Read(block.data(), block.size(), &got, &reason)) return fail(reason);
    if (got == 0) break;
    sha1.Update(block.data(), got);
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
    total += got;
    if (in_memory) held.insert(held.end(), block.data(), block.data() + got);
    if (spill && std::fwrite(block.data(), 1, got, spill.get()) != got) {
      return fail("cannot write a temporary file: " + std::string(std::strerror(errno)));
    }
  }
  if (total != source.Size()) {
    return fail("it changed while the patch was being made (it now has " + std::to_string(total) +
                " bytes, not " + std::to_string(source.Size()) + ")");
  }
  side->size = total;
  side->sha1 = sha1.Final();
  side->crc = static_cast<std::uint32_t>(crc);
  if (in_memory) {
    side->input = std::make_unique<HeldInput>(std::move(held));
  } else if (spill) {
    if (std::fflush(spill.get()) != 0) return fail("cannot write a temporary file");
    side->input = std::make_unique<TemporaryFileInput>(spill.release(), total, spill_path);
    remover.armed = false;
  } else {
    std::unique_ptr<HostFileInput> input = HostFileInput::Open(host_file, total, &reason);
    if (!input) return fail(reason);
    side->input = std::move(input);
  }
  return true;
}

}  // namespace patchpack
