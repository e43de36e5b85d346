#pragma once

// Seams that pass every call through to the real ones and note when each
// call happened, so that an install's time can be cut into its phases from
// outside the engine.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/dialog.h"
#include "install/file_system.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Event {
  Clock::time_point when;
  std::string what;  // "status N", "create PATH", "zip-open PATH", "sync PATH", ...
};

// The events of one install, in the order they happened. Touched only by the
// install worker's thread.
struct EventLog {
  std::vector<Event> events;
  void Note(std::string what) { events.push_back({Clock::now(), std::move(what)}); }
};

// The dialog: notes status texts (by message index), answers every question
// with Yes, keeps the text of any error.
class RecordingDialog : public patcher::Dialog {
 public:
  RecordingDialog(EventLog& log, const char16_t* const* texts, int count)
      : log_(log), texts_(texts), count_(count) {}
  void SetStatusText(const char16_t* text) override;
  void SetButtonText(const char16_t*) override {}
  bool AskYesNo(const char16_t* text) override;
  void ShowError(const char16_t* text) override;
  void End(int code) override { log_.Note("end " + std::to_string(code)); }
  bool failed() const { return failed_; }

 private:
  int IndexOf(const char16_t* text) const;
  EventLog& log_;
  const char16_t* const* texts_;
  int count_;
  bool failed_ = false;
};

// The file system: forwards every call to `inner` (so that the engine copies
// with the real file system's own calls, copy_file_range included) and notes
// each, archive opens through minizip's file functions included.
class RecordingFileSystem : public patcher::FileSystem {
 public:
  RecordingFileSystem(patcher::FileSystem& inner, EventLog& log);

  std::unique_ptr<patcher::WritableFile> CreateFile(const std::string& path) override;
  // Noted as an archive open, as minizip's opens are: the rebuild opens the
  // old archive here first.
  std::unique_ptr<patcher::ReadableFile> OpenForReading(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  bool MakeFolder(const std::string& path) override { return inner_.MakeFolder(path); }
  bool IsFolder(const std::string& path) override { return inner_.IsFolder(path); }
  void RemoveFolder(const std::string& path) override { inner_.RemoveFolder(path); }
  bool FreeSpace(const std::string& folder, patcher::VolumeSpace* space) override {
    return inner_.FreeSpace(folder, space);
  }
  void RemoveFile(const std::string& path) override;
  void RemoveTemporary(const std::string& path) override;
  bool SyncFile(const std::string& path) override;
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  patcher::AsideResult SetAside(const std::string& target, const std::string& aside) override {
    log_.Note("set-aside " + target);
    return inner_.SetAside(target, aside);
  }
  void RecoverAside(const std::string& target, const std::string& aside) override {
    inner_.RecoverAside(target, aside);
  }
  void SyncFolders() override;
  std::string NameKey(const std::string& path) override { return inner_.NameKey(path); }
  bool PrepareToChange(const std::vector<std::string>& replaced,
                       const std::vector<std::string>& removed) override {
    return inner_.PrepareToChange(replaced, removed);
  }
  zlib_filefunc_def* ZipFileFunctions() override { return &functions_; }

  // Experiments, to weigh what the real file system does. Skip every fsync:
  void set_skip_sync(bool skip) { skip_sync_ = skip; }
  // Give each archive stream a stdio buffer of this many bytes (0: the
  // default); the inner table's streams must be FILE*, as on POSIX.
  void set_stream_buffer(std::size_t bytes) { stream_buffer_ = bytes; }

  // How often minizip called each file function: open, read, write, tell,
  // seek, close, and reads of at most 4 bytes. Each is a system call (or more) on Windows, where
  // the file functions have no buffer of their own.
  const std::uint64_t* zip_calls() const { return zip_calls_; }

 private:
  static voidpf ZCALLBACK OpenZip(voidpf opaque, const char* filename, int mode);

  patcher::FileSystem& inner_;
  EventLog& log_;
  zlib_filefunc_def inner_functions_;
  zlib_filefunc_def functions_;
  bool skip_sync_ = false;
  std::size_t stream_buffer_ = 0;
  std::uint64_t zip_calls_[7] = {};
};

}  // namespace bench
