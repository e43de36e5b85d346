/*
 * Readies one side of a delta: reads a byte source once from start to end, digesting as it goes,
 * and leaves the same bytes readable at any offset through an encoder input. A source that is
 * itself a host file is reopened in place; any other is held in memory or, when too large, copied
 * to a temporary file. Finished streams can also be parked in temporary files and handed back as
 * byte sources. Each temporary belongs to one object, whose destructor removes it.
 */
#include "tools/patchpack/authoring/delta_inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "payload/lane_digests.h"
#include "tools/patchpack/authoring/record_sources.h"
#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

// Needs the 64-bit calls: plain fseek takes a long, which has 32 bits on Windows and cannot reach
// past 2 GiB.
bool SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A name in `folder` that nothing has, drawn at random: several runs and
// threads may make temporaries there at once.
fs::path NewTemporaryPath(const fs::path& folder) {
  std::random_device random;
  for (;;) {
    char name[40];
    std::snprintf(name, sizeof name, "patchpack-%08x%08x.tmp", random(), random());
    std::error_code ignored;
    // An error from `exists` reads as "not there", so a missing folder ends the loop and the
    // caller's open reports the problem.
    if (!fs::exists(folder / name, ignored)) return folder / name;
  }
}

// A delta stream kept in a temporary file until the container is written;
// the file goes with the source.
class TemporaryFileSource : public ByteSource {
 public:
  TemporaryFileSource(fs::path path, std::uint64_t size)
      : path_(std::move(path)), file_(HostFileSource(path_, size)) {}
  ~TemporaryFileSource() override {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  std::uint64_t Size() const override { return file_->Size(); }
  std::unique_ptr<ByteReader> Open(std::string* error) const override { return file_->Open(error); }
  std::string Describe() const override { return "the temporary file " + file_->Describe(); }

 private:
  // Must stay declared before `file_`, whose initializer reads this member once the constructor's
  // argument has been moved from.
  fs::path path_;
  std::shared_ptr<const ByteSource> file_;
};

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
  // `view_` points into this buffer, so the vector must be declared first and must not change size
  // afterwards.
  std::vector<std::uint8_t> bytes_;
  patcher::delta::MemoryInput view_;
};

// A temporary file, removed when the input goes.
class TemporaryFileInput : public HostFileInput {
 public:
  // Takes over the open `file`, which must be readable as well as writable if it was just written.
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
  // The file's real length is not compared with `size` here; a shorter file shows up when ReadAt
  // gets too few bytes.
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
  // Makes a second call harmless: ~TemporaryFileInput closes the file early, then the base
  // destructor calls this again.
  file_ = nullptr;
}

bool HostFileInput::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
                           std::string* error) {
  // Subtracting avoids the overflow that `offset + size` could have. With 100 bytes, a read of 20
  // at offset 90 fails because only 10 are left.
  if (offset > size_ || size > size_ - offset) {
    *error = "read past the end";
    return false;
  }
  if (size == 0) return true;
  // The seek and the read share the file's single position, so two threads must not read through
  // one input at once.
  if (!SeekTo(file_, offset) || std::fread(data, 1, size, file_) != size) {
    *error = std::ferror(file_) ? std::string("cannot be read: ") + std::strerror(errno)
                                : "it is shorter than when the patch was worked out";
    return false;
  }
  return true;
}

// On false, `side` may be partly filled: the digests are set before the last steps that can fail,
// the flush and the reopening. Use it only after true.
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
  // The limit is inclusive: a source of exactly `memory_limit` bytes is still held in memory.
  const bool in_memory = host_file.empty() && source.Size() <= limits.memory_limit;
  std::vector<std::uint8_t> held;
  // An entry too large to hold goes to a temporary file, opened for reading
  // back as well.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spill(nullptr, &std::fclose);
  fs::path spill_path;
  if (host_file.empty() && !in_memory) {
    spill_path = NewTemporaryPath(limits.temporary_folder);
    spill.reset(OpenHostFile(spill_path, "w+b"));
    if (!spill) return fail("cannot write a temporary file in " + limits.temporary_folder.string());
  }
  // Removes the temporary on every failure below, closed first (Windows
  // cannot remove an open file).
  struct Remover {
    // Pointers, so that the destructor sees the state at the time of leaving. Being declared after
    // `spill` and `spill_path`, the remover is destroyed while both still exist.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)>* file;
    const fs::path* path;
    bool armed = true;
    ~Remover() {
      if (!armed || path->empty()) return;
      file->reset();
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
  } remover{&spill, &spill_path};

  Sha1Digest sha1;
  patcher::LaneDigests lanes(patcher::kDefaultDeltaLanes, patcher::kDefaultLaneBlockShift);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::uint8_t> block(1u << 16);
  std::uint64_t total = 0;
  while (true) {
    std::size_t got = 0;
    if (!reader->Read(block.data(), block.size(), &got, &reason)) return fail(reason);
    if (got == 0) break;
    sha1.Update(block.data(), got);
    lanes.Update(block.data(), got);
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
    total += got;
    if (in_memory) held.insert(held.end(), block.data(), block.data() + got);
    if (spill && std::fwrite(block.data(), 1, got, spill.get()) != got) {
      return fail("cannot write a temporary file: " + std::string(std::strerror(errno)));
    }
  }
  // The digests and the size must describe the same bytes, so a source that grew or shrank is
  // refused.
  if (total != source.Size()) {
    return fail("it changed while the patch was being made (it now has " + std::to_string(total) +
                " bytes, not " + std::to_string(source.Size()) + ")");
  }
  side->size = total;
  side->sha1 = sha1.Final();
  // Sized first, because `lanes.Final` gets a bare pointer to the first digest and cannot grow the
  // vector.
  side->lane_sha1.resize(patcher::kDefaultDeltaLanes);
  lanes.Final(side->lane_sha1.front().data());
  side->crc = static_cast<std::uint32_t>(crc);
  if (in_memory) {
    side->input = std::make_unique<HeldInput>(std::move(held));
  } else if (spill) {
    // C requires a flush or a seek between writing and reading one stream, and the flush also
    // brings out write errors still hidden in the buffer.
    if (std::fflush(spill.get()) != 0) return fail("cannot write a temporary file");
    side->input = std::make_unique<TemporaryFileInput>(spill.release(), total, spill_path);
    // The input now owns both the open file and its removal.
    remover.armed = false;
  } else {
    std::unique_ptr<HostFileInput> input = HostFileInput::Open(host_file, total, &reason);
    if (!input) return fail(reason);
    side->input = std::move(input);
  }
  return true;
}

std::shared_ptr<const ByteSource> SpillToTemporaryFile(const std::vector<std::uint8_t>& bytes,
                                                       const fs::path& folder, std::string* error) {
  const fs::path path = NewTemporaryPath(folder);
  std::FILE* file = OpenHostFile(path, "wb");
  if (!file) {
    *error = "cannot write a temporary file in " + folder.u8string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // Removed by the source, or here when it cannot be written whole.
  auto source = std::make_shared<TemporaryFileSource>(path, bytes.size());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a short write. Returning then destroys
  // `source`, which removes the file, by now closed.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write a temporary file in " + folder.u8string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return source;
}

}  // namespace patchpack
