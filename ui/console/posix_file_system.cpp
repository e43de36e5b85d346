#include "ui/console/posix_file_system.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "ui/text_encoding.h"

namespace patcher {

namespace {

// A file descriptor that is closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when close(2) reported an error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}

  bool Size(std::uint64_t* size) override {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0 || status.st_size < 0) return false;
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
  }

  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t got = ::pread(fd_.get(), data, size, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) return false;  // the file ends before the bytes asked for
      data += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  int fd() const { return fd_.get(); }

 private:
  Descriptor fd_;
};

// Errors of copy_file_range(2) that say the file system is out of room, as a
// write would say it; every other error leaves the rest of the copy to plain
// reads and writes (no such call, another file system, a kind of file it
// cannot copy).
// One call's share of a copy, so that a huge entry is copied in steps.
constexpr std::size_t kCopyRangePiece = 64u << 20;

bool IsWriteSideError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// How much a file is written between the requests that the kernel start
// writing it to disk. Without them the page cache holds a whole archive's
// new copy until the fsync of the flush, which then waits for all of it;
// with them the disk writes while the copy goes on, and the fsync finds
// little left to do.
constexpr std::uint64_t kWritebackStep = 32u << 20;

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}

  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (fd_.get() < 0) return false;
    while (size > 0) {
      const ssize_t written = ::pwrite(fd_.get(), data, size, static_cast<off_t>(offset));
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (written == 0) return false;
      data += written;
      size -= static_cast<std::size_t>(written);
      offset += static_cast<std::uint64_t>(written);
    }
    return true;
  }

  // The kernel copies the bytes (or shares them, where the file system has
  // reflinks) without their passing through this process.
  CopyResult CopyFrom(ReadableFile& source, std::uint64_t offset, std::uint64_t size) override {
    auto* posix_source = dynamic_cast<PosixReadableFile*>(&source);
    if (fd_.get() < 0) return CopyResult::kWriteFailed;
#ifdef __linux__
    if (posix_source != nullptr) {
      auto from = static_cast<off_t>(offset);
      while (size > 0) {
        const std::size_t piece =
            size < kCopyRangePiece ? static_cast<std::size_t>(size) : kCopyRangePiece;
        const ssize_t copied =
            ::copy_file_range(posix_source->fd(), &from, fd_.get(), nullptr, piece, 0);
        if (copied < 0) {
          if (errno == EINTR) continue;
          if (IsWriteSideError(errno)) return CopyResult::kWriteFailed;
          break;  // the rest goes the plain way
        }
        if (copied == 0) return CopyResult::kReadFailed;  // the source ends early
        Copied(*posix_source, static_cast<std::uint64_t>(from) - copied, copied);
        size -= static_cast<std::uint64_t>(copied);
        Appended(static_cast<std::uint64_t>(copied));
      }
      offset = static_cast<std::uint64_t>(from);
    }
#else
    (void)posix_source;
#endif
    return CopyInBlocks(source, offset, size, *this);
  }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (fd_.get() < 0) return false;
    while (size > 0) {
      const ssize_t written = ::write(fd_.get(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (written == 0) return false;
      data += written;
      size -= static_cast<std::size_t>(written);
      Appended(static_cast<std::uint64_t>(written));
    }
    return true;
  }

  bool Close() override { return fd_.get() >= 0 && fd_.Close(); }

 private:
  // The old archive's bytes are not read again (the commit deletes the file,
  // a rollback leaves it to the game): left cached while every temporary
  // archive of the install is written, they made the system reclaim memory
  // in the middle of the later copies of a 4 GB install, which then ran at a
  // third of their speed (8 s instead of 4.7 s in all). So the source's
  // bytes leave the cache as the copies move on, a kWritebackStep at a time
  // (one call per entry cost more than it saved), the headers and skipped
  // entries between the copied ranges with them: minizip has read those
  // already. Only advice on the source the call was given, never on a file
  // descriptor kept from an earlier one.
  void Copied(PosixReadableFile& source, std::uint64_t at, std::uint64_t bytes) {
    if (&source != drop_source_ || at < drop_to_) {
      drop_source_ = &source;
      drop_from_ = at;
    }
    drop_to_ = at + bytes;
    if (drop_to_ - drop_from_ < kWritebackStep) return;
    ::posix_fadvise(source.fd(), static_cast<off_t>(drop_from_),
                    static_cast<off_t>(drop_to_ - drop_from_), POSIX_FADV_DONTNEED);
    drop_from_ = drop_to_;
  }

  // Counts bytes added at the end, and every kWritebackStep of them asks
  // the kernel to start writing them out. Only a request: it neither waits
  // nor reports errors, which the fsync of the flush still does.
  void Appended(std::uint64_t bytes) {
    end_ += bytes;
#ifdef __linux__
    if (end_ - writeback_from_ < kWritebackStep) return;
    ::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                      static_cast<off_t>(end_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
    writeback_from_ = end_;
#endif
  }

  Descriptor fd_;
  std::uint64_t end_ = 0;
  std::uint64_t writeback_from_ = 0;
  const PosixReadableFile* drop_source_ = nullptr;
  std::uint64_t drop_from_ = 0;
  std::uint64_t drop_to_ = 0;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SyncDescriptor(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Deletes whatever stands at `host_path` (a stale file, or a link itself,
// never what it points to), then creates the file there exclusively and
// without following a link: nothing placed at the name beforehand, nor in
// between, can redirect the write. A folder standing there stays, and the
// creation fails.
int CreateExclusively(const std::string& host_path, int access) {
  ::unlink(host_path.c_str());
  return OpenRetrying(host_path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | access, 0666);
}

// Whether the file at `host_path` can be replaced (or, for a removal,
// deleted): nothing there, a folder named for removal (left alone), or any
// other entry in a folder this process may change.
bool IsChangeable(const std::string& host_path, bool folder_allowed) {
  struct stat status;
  if (::lstat(host_path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISDIR(status.st_mode)) return folder_allowed;
  const std::size_t slash = host_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : host_path.substr(0, slash);
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Every folder from the one holding `host_path` up to "." (or "/").
void AddAncestorFolders(const std::string& host_path, std::set<std::string>& folders) {
  std::string path = host_path;
  for (;;) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      folders.insert(".");
      return;
    }
    if (slash == 0) {
      folders.insert("/");
      return;
    }
    path.resize(slash);
    folders.insert(path);
  }
}

// minizip's open, through the same name mapping as every other file call:
// read-only for reading, an existing file for updating, and for writing a
// new file created as CreateFile creates one. Its other functions work on
// the FILE* this returns.
voidpf ZCALLBACK OpenZipFile(voidpf, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  try {
    const std::string host_path = HostPath(filename);
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
      return std::fopen(host_path.c_str(), "rbe");
    }
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING) return std::fopen(host_path.c_str(), "r+be");
    if (!(mode & ZLIB_FILEFUNC_MODE_CREATE)) return nullptr;
    const int fd = CreateExclusively(host_path, O_WRONLY);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
  } catch (...) {
    return nullptr;  // no exception may cross minizip's C frames
  }
}

}  // namespace

std::string HostPath(const std::string& stored) {
  std::string host = Cp1251ToUtf8(stored);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

PosixFileSystem::PosixFileSystem() {
  fill_fopen_filefunc(&zip_functions_);
  zip_functions_.zopen_file = OpenZipFile;
  zip_functions_.opaque = nullptr;
}

std::unique_ptr<ReadableFile> PosixFileSystem::OpenForReading(const std::string& path) {
  const int fd = OpenRetrying(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixReadableFile>(fd);
}

std::unique_ptr<WritableFile> PosixFileSystem::CreateFile(const std::string& path) {
  const int fd = CreateExclusively(HostPath(path), O_WRONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixWritableFile>(fd);
}

bool PosixFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                               std::string* contents) {
  Descriptor fd(OpenRetrying(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_size - bytes.size()) return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  *contents = std::move(bytes);
  return true;
}

bool PosixFileSystem::MakeFolder(const std::string& path) {
  return ::mkdir(HostPath(path).c_str(), 0777) == 0;
}

bool PosixFileSystem::IsFolder(const std::string& path) {
  struct stat status;
  return ::stat(HostPath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void PosixFileSystem::RemoveFolder(const std::string& path) { ::rmdir(HostPath(path).c_str()); }

bool PosixFileSystem::FreeSpace(const std::string& folder, VolumeSpace* space) {
  const std::string host = HostPath(folder);
  struct stat status;
  struct statvfs volume;
  if (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      ::statvfs(host.c_str(), &volume) != 0) {
    return false;
  }
#ifdef __linux__
  struct statfs kind;
  constexpr unsigned long kBtrfs = 0x9123683E, kZfs = 0x2FC12FC1, kBcachefs = 0xCA451A4E;
  if (::statfs(host.c_str(), &kind) != 0) return false;
  const auto type = static_cast<unsigned long>(kind.f_type);
  if (type == kBtrfs || type == kZfs || type == kBcachefs) return false;
#endif
  const std::uint64_t block = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  const std::uint64_t free_blocks = ::geteuid() == 0 ? volume.f_bfree : volume.f_bavail;
  space->volume = static_cast<std::uint64_t>(status.st_dev);
  space->size = std::uint64_t{volume.f_blocks} * block;
  space->available = free_blocks * block;
  return true;
}

void PosixFileSystem::RemoveFile(const std::string& path) { ::unlink(HostPath(path).c_str()); }

bool PosixFileSystem::SyncFile(const std::string& path) {
  Descriptor fd(OpenRetrying(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && SyncDescriptor(fd.get()) && fd.Close();
}

bool PosixFileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  const std::string host_target = HostPath(target);
  if (::rename(HostPath(source).c_str(), host_target.c_str()) != 0) return false;
  AddAncestorFolders(host_target, folders_to_sync_);
  return true;
}

AsideResult PosixFileSystem::SetAside(const std::string& target, const std::string& aside) {
  const std::string host_target = HostPath(target);
  const std::string host_aside = HostPath(aside);
  struct stat found;
  if (::lstat(host_target.c_str(), &found) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? AsideResult::kNothingThere : AsideResult::kFailed;
  }
  // A stale aside, or a link someone placed there: the name itself goes
  // (unlink never follows a link); a folder stays and the link fails.
  ::unlink(host_aside.c_str());
  // link(2) on Linux gives a symbolic link itself the second name.
  if (::link(host_target.c_str(), host_aside.c_str()) == 0) return AsideResult::kSetAside;
  // No hard links here (FAT, some network shares), or no room for one more
  // name (tmpfs counts a link as an inode): renamed instead, the target is
  // missing until its replace.
  if (::rename(host_target.c_str(), host_aside.c_str()) != 0) return AsideResult::kFailed;
  AddAncestorFolders(host_aside, folders_to_sync_);
  return AsideResult::kSetAside;
}

void PosixFileSystem::RecoverAside(const std::string& target, const std::string& aside) {
  const std::string host_target = HostPath(target);
  const std::string host_aside = HostPath(aside);
  struct stat found;
  if (::lstat(host_aside.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return;
  if (::lstat(host_target.c_str(), &found) == 0) {
    ::unlink(host_aside.c_str());
  } else if (errno == ENOENT) {
    if (::rename(host_aside.c_str(), host_target.c_str()) == 0) {
      AddAncestorFolders(host_target, folders_to_sync_);
    }
  }
}

bool PosixFileSystem::PrepareToChange(const std::vector<std::string>& replaced,
                                      const std::vector<std::string>& removed) {
  for (const std::string& path : replaced) {
    if (!IsChangeable(HostPath(path), false)) return false;
  }
  for (const std::string& path : removed) {
    if (!IsChangeable(HostPath(path), true)) return false;
  }
  return true;
}

void PosixFileSystem::SyncFolders() {
  for (const std::string& folder : folders_to_sync_) {
    Descriptor fd(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) SyncDescriptor(fd.get());
  }
  folders_to_sync_.clear();
}

}  // namespace patcher
