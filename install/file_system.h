#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

namespace patcher {

// A file opened for reading at any offset. Destroying it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's length; false when it cannot be told.
  virtual bool Size(std::uint64_t* size) = 0;
  // Reads exactly `size` bytes from `offset`; false when fewer could be read.
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
};

// How a copy between two files ended: which side failed, if one did.
enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// How FileSystem::SetAside ended.
enum class AsideResult {
  kNothingThere,  // no file stands at the target: there is nothing to keep
  kSetAside,      // the old file is kept under the further name
  kFailed,        // it could not be kept; the target is as it was
};

// Copies `size` bytes of `source` from `offset` to the end of `target` in
// blocks of half a MiB through ReadAt and Write (the block is the target's
// CopyBlock): the plain way every file system can copy, and the fallback of
// the faster ones.
class WritableFile;
CopyResult CopyInBlocks(ReadableFile& source, std::uint64_t offset, std::uint64_t size,
                        WritableFile& target);

// A file being written. Destroying it closes it if Close was not called,
// ignoring errors: a failure leaves no stream open.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all `size` bytes; false when they could not all be written.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
  // Closes the file; false when closing reported an error.
  virtual bool Close() = 0;
  // Overwrites `size` bytes at `offset`, inside what was written so far;
  // later writes still go to the end. False when that fails, or when the
  // file cannot do it (the default). A call with `size` 0 at the end writes
  // nothing and tells whether the file can overwrite at all.
  virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  // Appends `size` bytes of `source` from `offset` without handing them to
  // the caller. The default is CopyInBlocks; a file system may let the
  // system copy (or share) the bytes instead.
  virtual CopyResult CopyFrom(ReadableFile& source, std::uint64_t offset, std::uint64_t size);

  // The block CopyInBlocks moves bytes through, of at least `wanted` bytes
  // (at most kCopyBlockSize are ever asked for): kept for the later copies
  // into this file, so that an archive of a thousand entries does not map
  // and fault in fresh memory a thousand times, and grown only when a copy
  // needs more, so that no block is larger than the largest entry copied.
  // Null when it cannot be had.
  std::uint8_t* CopyBlock(std::size_t wanted);
  static constexpr std::size_t kCopyBlockSize = 512u << 10;

 private:
  std::unique_ptr<std::uint8_t[]> copy_block_;
  std::size_t copy_block_size_ = 0;
};

// What the system tells of the volume that holds a folder. Two folders are
// taken for one volume only when all three agree, so that a system whose
// numbers are not unique (Wine gives every mounted file system the same
// one) at worst splits a volume in two, and never adds up the needs of two.
struct VolumeSpace {
  std::uint64_t volume = 0;     // the volume's number (st_dev, its serial number)
  std::uint64_t size = 0;       // its size in bytes
  std::uint64_t available = 0;  // the bytes this process may still write there
};

// Every file-system call of the install. Paths are the container's bytes as
// they stand: narrow text in the Russian edition's code page (Windows-1251)
// with backslash separators, relative to the game folder (the current
// directory). Implementations map them to the host's names.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` anew for binary writing; null when that fails. Whatever
  // stands at that name is deleted first (a link itself, never what it
  // points to), then the file is created exclusively, so that nothing placed
  // there beforehand can redirect the write.
  virtual std::unique_ptr<WritableFile> CreateFile(const std::string& path) = 0;
  // Opens an existing file for reading at any offset; null when that fails.
  // The default reads through ZipFileFunctions().
  virtual std::unique_ptr<ReadableFile> OpenForReading(const std::string& path);
  // Reads a whole file of at most `max_size` bytes; false when it cannot be
  // opened or read, or is larger.
  virtual bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) = 0;
  // Creates one folder; true when this call created it, false when
  // something stands at the name already or it cannot be made (a real
  // problem surfaces when the file in it is created).
  virtual bool MakeFolder(const std::string& path) = 0;
  // Whether a folder (or a link that reaches one) stands at `path`.
  virtual bool IsFolder(const std::string& path) = 0;
  // Removes the folder at `path` when it is empty, never through a link: a
  // link at the name stays, and so does what it reaches. The result does
  // not matter.
  virtual void RemoveFolder(const std::string& path) = 0;
  // The volume that holds the existing folder `folder` ("." is the game
  // folder), reached through links as a file created in it would be; false
  // when that cannot be told (the default), and then nothing is checked.
  virtual bool FreeSpace(const std::string& /*folder*/, VolumeSpace* /*space*/) { return false; }
  // Deletes one file (never a folder); the result does not matter.
  virtual void RemoveFile(const std::string& path) = 0;
  // Deletes a temporary of the install, as RemoveFile does, but never
  // through a link: whatever someone placed at a temporary's name that the
  // install did not replace stays, and so does what it points to. The
  // result does not matter.
  virtual void RemoveTemporary(const std::string& path) { RemoveFile(path); }
  // Puts the file's data on stable storage; false when that fails.
  virtual bool SyncFile(const std::string& path) = 0;
  // Replaces `target` with `source` in one step that never leaves `target`
  // missing: afterwards it holds either its old or its new bytes. False when
  // the replace failed, and then `target` is unchanged.
  virtual bool ReplaceFile(const std::string& source, const std::string& target) = 0;
  // Keeps the file at `target` under the further name `aside`, so that a
  // replace of `target` can be taken back by ReplaceFile(aside, target).
  // Whatever stood at `aside` goes first (itself, never what it points to).
  // Where the host can give a file a second name, `target` keeps its own;
  // where not, the file is renamed and `target` stays missing until it is
  // replaced: a file mapped by another program can still be renamed, though
  // not replaced.
  virtual AsideResult SetAside(const std::string& target, const std::string& aside) = 0;
  // Heals what an install that stopped during its commit left: when a plain
  // file stands at `aside`, puts it back at `target` if `target` is missing,
  // and removes it otherwise. Anything else at `aside` (a link, a folder) is
  // not the install's and stays. The result does not matter.
  virtual void RecoverAside(const std::string& target, const std::string& aside) = 0;
  // Puts the folder entries of files replaced so far on stable storage.
  virtual void SyncFolders() = 0;
  // The form in which the host compares names: two paths with the same key
  // name the same file. Byte-exact by default; Windows folds case.
  virtual std::string NameKey(const std::string& path) { return path; }
  // Makes the existing files among `replaced` ready to be replaced and those
  // among `removed` ready to be deleted (a folder named for removal is left
  // alone), before the first of them is touched: clears attributes that
  // would refuse it, and proves that nothing holds it open against that.
  // False when one of them cannot be; then every change this made is undone.
  virtual bool PrepareToChange(const std::vector<std::string>& /*replaced*/,
                               const std::vector<std::string>& /*removed*/) {
    return true;
  }
  // minizip's file-function table for opening archives through this file
  // system; valid as long as the file system lives. A stream opened for
  // writing is created anew, exactly as CreateFile creates a file.
  virtual zlib_filefunc_def* ZipFileFunctions() = 0;
};

}  // namespace patcher
