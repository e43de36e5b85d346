/*
 * Supplies the patch's bytes as sources that are opened when they are needed. A source keeps just
 * a path, or an archive path with one entry's details, and a size settled beforehand; Open makes a
 * reader that owns its own file handle or zip reader, so two readers of one source do not disturb
 * each other's position. A failure comes back as a null reader or a false Read, with the reason in
 * *error.
 */
#include "tools/patchpack/authoring/record_sources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const fs::path& path, std::string* error) {
  File file(OpenHostFile(path, "rb"));
  if (!file) *error = std::string("cannot be read: ") + std::strerror(errno);
  return file;
}

class FileReader : public ByteReader {
 public:
  explicit FileReader(File file) : file_(std::move(file)) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
            std::string* error) override {
    *got = std::fread(buffer, 1, capacity, file_.get());
    // A short count alone is the normal end of the file; ferror tells it from a failed read. At
    // the end Read still returns true, with fewer bytes than asked for and finally 0.
    if (*got < capacity && std::ferror(file_.get())) {
      *error = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  File file_;
};

class FileSource : public ByteSource {
 public:
  FileSource(fs::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::unique_ptr<ByteReader> Open(std::string* error) const override {
    File file = OpenForReading(path_, error);
    if (!file) return nullptr;
    return std::make_unique<FileReader>(std::move(file));
  }
  std::string Describe() const override { return HostName(path_); }
  fs::path HostFile() const override { return path_; }

 private:
  fs::path path_;
  std::uint64_t size_;
};

class EntryReader : public ByteReader {
 public:
  explicit EntryReader(std::unique_ptr<ZipReader> zip) : zip_(std::move(zip)) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
            std::string* error) override {
    *got = 0;
    // With a capacity of 0, a result of 0 would be mistaken for the end below; and once the end is
    // reached, the zip reader is not asked again.
    if (capacity == 0 || done_) return true;
    // At most 1 GiB is asked for at a time, since the count must fit both the unsigned argument
    // and the int result. A request for 3 GiB thus yields at most 1 GiB, which does not mean the
    // end.
    const unsigned want = static_cast<unsigned>(std::min<std::size_t>(capacity, 1u << 30));
    const int result = zip_->ReadOpenEntry(buffer, want);
    if (result < 0) {
      *error = "cannot be read (damaged, or its CRC-32 does not match)";
      return false;
    }
    if (result == 0) done_ = true;
    *got = static_cast<std::size_t>(result);
    return true;
  }

 private:
  std::unique_ptr<ZipReader> zip_;
  bool done_ = false;
};

class EntrySource : public ByteSource {
 public:
  EntrySource(fs::path archive, ZipEntryInfo entry)
      : archive_(std::move(archive)), entry_(std::move(entry)) {}
  std::uint64_t Size() const override { return entry_.uncompressed_size; }
  std::unique_ptr<ByteReader> Open(std::string* error) const override {
    std::unique_ptr<ZipReader> zip = ZipReader::Open(archive_);
    if (!zip || !zip->OpenEntry(entry_)) {
      *error = "cannot be opened as it was when the archives were compared";
      return nullptr;
    }
    return std::make_unique<EntryReader>(std::move(zip));
  }
  std::string Describe() const override {
    return HostName(archive_) + ": entry '" + Shown(entry_.name) + "'";
  }

 private:
  fs::path archive_;
  ZipEntryInfo entry_;
};

}  // namespace

std::shared_ptr<const ByteSource> HostFileSource(const fs::path& path, std::uint64_t size) {
  return std::make_shared<FileSource>(path, size);
}

std::shared_ptr<const ByteSource> ZipEntrySource(const fs::path& archive,
                                                 const ZipEntryInfo& entry) {
  return std::make_shared<EntrySource>(archive, entry);
}

// The handle is a temporary and closes at once, so the answer holds for this moment, not for when
// the source is opened later.
bool CanReadHostFile(const fs::path& path, std::string* error) {
  return OpenForReading(path, error) != nullptr;
}

}  // namespace patchpack
