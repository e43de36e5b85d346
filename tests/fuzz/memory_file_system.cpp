/*
 * Keeps a whole file system in memory: a map from path to contents, a set of folder names, and
 * sets that record which files were created, replaced or removed. Writable files and zip streams
 * work directly on the strings in that map, so their bytes show at once, and a file's entry must
 * not be erased while one of them still uses it. Both kinds of write draw on one byte budget
 * through Spend, which makes a full disk reproducible. Leftovers and the recorded sets let a
 * caller check afterwards what an install did.
 */
#include "tests/fuzz/memory_file_system.h"

#include <cstring>

namespace patcher {

namespace {

class MemoryWritableFile : public WritableFile {
 public:
  MemoryWritableFile(MemoryFileSystem& fs, std::string& contents) : fs_(fs), contents_(contents) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (!fs_.Spend(size)) return false;
    contents_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool Close() override { return true; }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    // Overwrites existing bytes and never grows the file: with 10 bytes held, offset 8 and size 3
    // fails because only 2 remain. The offset is tested first so the subtraction cannot wrap, and
    // Spend comes last so a refused range costs nothing.
    if (offset > contents_.size() || size > contents_.size() - offset || !fs_.Spend(size)) {
      return false;
    }
    if (size > 0) std::memcpy(&contents_[offset], data, size);
    return true;
  }

 private:
  MemoryFileSystem& fs_;
  std::string& contents_;
};

// An open stream of the zip file functions.
struct ZipStream {
  // Points into the file map; the stream does not own it.
  std::string* contents;
  std::size_t position = 0;
  bool writable = false;
};

MemoryFileSystem& FileSystemOf(voidpf opaque) { return *static_cast<MemoryFileSystem*>(opaque); }

voidpf ZCALLBACK ZipOpen(voidpf opaque, const char* name, int mode) {
  MemoryFileSystem& fs = FileSystemOf(opaque);
  auto& files = fs.files();
  auto it = files.find(name);
  // Creating empties a file that already exists, so this is decided before a missing name counts
  // as a failure.
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
    std::string& contents = files[name];
    contents.clear();
    fs.NoteCreated(name);
    fs.CountZipStream(1);
    return new ZipStream{&contents, 0, true};
  }
  if (it == files.end()) return nullptr;
  fs.CountZipStream(1);
  return new ZipStream{&it->second, 0, (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0};
}

uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<ZipStream*>(stream);
  if (s->position >= s->contents->size()) return 0;
  // Reads stop at the end: at position 8 of 10 bytes, a request for 5 returns 2.
  const std::size_t n = std::min<std::size_t>(size, s->contents->size() - s->position);
  std::memcpy(buffer, s->contents->data() + s->position, n);
  s->position += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK ZipWrite(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
  auto* s = static_cast<ZipStream*>(stream);
  // A write is all or nothing, and 0 tells the zip code that it failed.
  if (!s->writable || !FileSystemOf(opaque).Spend(size)) return 0;
  // Grows only when the write passes the end. After a seek to 6 in a 4-byte file, writing 2 bytes
  // makes it 8 long, with bytes 4 and 5 zero.
  if (s->contents->size() < s->position + size) s->contents->resize(s->position + size);
  std::memcpy(&(*s->contents)[s->position], buffer, size);
  s->position += size;
  return size;
}

long ZCALLBACK ZipTell(voidpf, voidpf stream) {
  return static_cast<long>(static_cast<ZipStream*>(stream)->position);
}

long ZCALLBACK ZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* s = static_cast<ZipStream*>(stream);
  std::size_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = s->contents->size();
  const std::size_t target = base + offset;
  // Like a real file, a stream may not seek before its start; past its end
  // is allowed for writers only.
  if (target < base || (!s->writable && target > s->contents->size())) return -1;
  s->position = target;
  return 0;
}

int ZCALLBACK ZipClose(voidpf opaque, voidpf stream) {
  // Balances the count made by a successful ZipOpen, so an unclosed stream leaves the total above
  // zero.
  FileSystemOf(opaque).CountZipStream(-1);
  delete static_cast<ZipStream*>(stream);
  return 0;
}

int ZCALLBACK ZipError(voidpf, voidpf) { return 0; }

}  // namespace

MemoryFileSystem::MemoryFileSystem(std::size_t byte_budget) : byte_budget_(byte_budget) {
  zip_functions_.zopen_file = ZipOpen;
  zip_functions_.zread_file = ZipRead;
  zip_functions_.zwrite_file = ZipWrite;
  zip_functions_.ztell_file = ZipTell;
  zip_functions_.zseek_file = ZipSeek;
  zip_functions_.zclose_file = ZipClose;
  zip_functions_.zerror_file = ZipError;
  // The callbacks get back to this object through this pointer, so it must stay at the same
  // address while the table is in use.
  zip_functions_.opaque = this;
}

MemoryFileSystem::~MemoryFileSystem() = default;

bool MemoryFileSystem::Spend(std::size_t size) {
  // Subtracting keeps a huge size from overflowing a sum, and this test keeps bytes_written_
  // within the budget. With 90 of 100 spent, 10 more pass and 11 fail. Overwriting a byte is
  // charged again.
  if (size > byte_budget_ - bytes_written_) return false;
  bytes_written_ += size;
  return true;
}

std::unique_ptr<WritableFile> MemoryFileSystem::CreateFile(const std::string& path) {
  if (folders_.count(path) != 0) return nullptr;
  std::string& contents = files_[path];
  contents.clear();
  // Stays listed until ReplaceFile takes this name as its source or target.
  unreplaced_.insert(path);
  return std::make_unique<MemoryWritableFile>(*this, contents);
}

bool MemoryFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                                std::string* contents) {
  auto it = files_.find(path);
  if (it == files_.end() || it->second.size() > max_size) return false;
  *contents = it->second;
  return true;
}

bool MemoryFileSystem::MakeFolder(const std::string& path) {
  // Also false when the folder already exists, so true means that this call made it.
  return files_.count(path) == 0 && folders_.insert(path).second;
}

void MemoryFileSystem::RemoveFolder(const std::string& path) {
  // The separator keeps "data2\\x" from counting as inside "data". Names are sorted, so if
  // anything lies inside, lower_bound lands on it, and the folder is then kept.
  const std::string inside = path + "\\";
  const auto is_inside = [&inside](const std::string& name) {
    return name.compare(0, inside.size(), inside) == 0;
  };
  const auto file = files_.lower_bound(inside);
  const auto folder = folders_.lower_bound(inside);
  if ((file != files_.end() && is_inside(file->first)) ||
      (folder != folders_.end() && is_inside(*folder))) {
    return;
  }
  folders_.erase(path);
}

bool MemoryFileSystem::FreeSpace(const std::string& folder, VolumeSpace* space) {
  if (folder != "." && folders_.count(folder) == 0) return false;
  *space = VolumeSpace{0, byte_budget_, byte_budget_ - bytes_written_};
  return true;
}

void MemoryFileSystem::RemoveFile(const std::string& path) {
  // Only a file that existed is recorded as removed.
  if (files_.erase(path) != 0) removed_.insert(path);
}

bool MemoryFileSystem::SyncFile(const std::string& path) { return files_.count(path) != 0; }

bool MemoryFileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  auto it = files_.find(source);
  if (it == files_.end() || folders_.count(target) != 0) return false;
  // The bytes are taken out first because erasing the entry destroys its string.
  std::string bytes = std::move(it->second);
  files_.erase(it);
  files_[target] = std::move(bytes);
  unreplaced_.erase(source);
  unreplaced_.erase(target);
  replaced_.insert(target);
  return true;
}

AsideResult MemoryFileSystem::SetAside(const std::string& target, const std::string& aside) {
  const auto it = files_.find(target);
  if (it == files_.end()) return AsideResult::kNothingThere;
  if (folders_.count(aside) != 0) return AsideResult::kFailed;
  // A copy, so the target stays in place until it is replaced. The aside name is not added to
  // unreplaced_, so Leftovers does not report it on that account.
  files_[aside] = it->second;
  return AsideResult::kSetAside;
}

void MemoryFileSystem::RecoverAside(const std::string& target, const std::string& aside) {
  const auto it = files_.find(aside);
  if (it == files_.end()) return;
  // The saved bytes return only if nothing holds the target's name; the aside file goes either
  // way.
  if (files_.count(target) == 0 && folders_.count(target) == 0) {
    files_[target] = std::move(it->second);
  }
  files_.erase(aside);
}

std::set<std::string> MemoryFileSystem::Leftovers() const {
  std::set<std::string> left;
  for (const std::string& path : unreplaced_) {
    // A created file that was later removed is still listed in unreplaced_, so existence is
    // checked here.
    if (files_.count(path) != 0) left.insert(path);
  }
  return left;
}

}  // namespace patcher
