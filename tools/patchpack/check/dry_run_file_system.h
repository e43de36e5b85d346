#pragma once

// The install's file system for `check`: the patcher's own engine runs
// against it and it writes nothing. Reads go to the host's real file system;
// every file the install would create is a sink that counts its bytes (so
// the space the temporaries take is known exactly); folders, replaces,
// set-asides and removals are only recorded. Where the host would refuse a
// step, the dry run refuses it too, and says why.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

#include "install/file_system.h"
#include "tools/patchpack/check/game_folder_host.h"

namespace patchpack {

// A file the install would create, as far as it was written.
struct DryRunFile {
  std::string path;
  std::uint64_t bytes = 0;
};

// A file the host could not create.
struct DryRunRefusal {
  std::string path;
  std::string why;  // English
};

class DryRunFileSystem;

// What the dry run's zip functions reach: the host's table, for streams
// opened for reading, and the file system that counts the rest.
struct DryRunZipContext {
  const zlib_filefunc_def* base = nullptr;
  DryRunFileSystem* files = nullptr;
};

class DryRunFileSystem : public patcher::FileSystem {
 public:
  explicit DryRunFileSystem(GameFolderHost& host);
  DryRunFileSystem(const DryRunFileSystem&) = delete;
  DryRunFileSystem& operator=(const DryRunFileSystem&) = delete;

  // A counting sink, or null (recorded as a refusal) where the host could
  // not create the file: its folder is missing and was not made, a file
  // stands where a folder should be, a folder stands at the name, or the
  // host refuses (WhyCannotCreate).
  std::unique_ptr<patcher::WritableFile> CreateFile(const std::string& path) override;
  std::unique_ptr<patcher::ReadableFile> OpenForReading(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  // Recorded as made when nothing stands at the name and its own folder
  // exists or was made; true then.
  bool MakeFolder(const std::string& path) override;
  // A folder of the host's, or one the dry run made.
  bool IsFolder(const std::string& path) override { return FolderExists(path); }
  // Nothing was made: nothing to remove.
  void RemoveFolder(const std::string&) override {}
  // Left unknown, so that the engine does not refuse early: `check` compares
  // the exact bytes its sinks counted with the host's free space itself.
  void RemoveFile(const std::string& path) override;
  void RemoveTemporary(const std::string& path) override;
  bool SyncFile(const std::string&) override { return true; }
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // Recorded; nothing there is nothing to keep.
  patcher::AsideResult SetAside(const std::string& target, const std::string& aside) override;
  // Recorded when a plain file stands at `aside`; one the patcher would put
  // back (its target is missing) is read in the target's place from then on.
  void RecoverAside(const std::string& target, const std::string& aside) override;
  void SyncFolders() override {}
  std::string NameKey(const std::string& path) override;
  // Asks the host about every file (GameFolderHost::ProbeChange) and changes
  // none: no attribute is cleared. False when the host would refuse one.
  bool PrepareToChange(const std::vector<std::string>& replaced,
                       const std::vector<std::string>& removed) override;
  // Streams opened for reading go to the host's table; streams opened for
  // writing are counting sinks, created as CreateFile creates a file.
  zlib_filefunc_def* ZipFileFunctions() override { return &zip_functions_; }

  // Where the file at `path` is read: its aside, while the patcher would
  // have put that back, else `path` itself.
  std::string ReadPath(const std::string& path) const;

  // What the run did, in order.
  const std::deque<DryRunFile>& created() const { return created_; }
  const std::vector<std::string>& made_folders() const { return made_folders_; }
  const std::vector<DryRunRefusal>& refusals() const { return refusals_; }
  const std::vector<std::string>& replaced() const { return replaced_; }
  const std::vector<std::string>& removed() const { return removed_; }
  // The files opened for reading: the rebuild opens each old archive first.
  const std::vector<std::string>& opened() const { return opened_; }
  // What an earlier install stopped in its commit left: the asides found,
  // and whether each is put back (else removed).
  struct Recovered {
    std::string target;
    std::string aside;
    bool put_back = false;
  };
  const std::vector<Recovered>& recovered() const { return recovered_; }
  // Whether the install read the stamp: it gets that far once the payload
  // is sound.
  bool stamp_read() const { return stamp_read_; }
  // Whether the commit's preparation was asked for: every temporary was
  // written by then.
  bool prepared() const { return prepared_; }

  // The record of a new file at `path`, counting from zero, valid as long as
  // this file system is; null, with the refusal recorded, where the host
  // could not create it (see CreateFile). The zip sink functions use it too.
  DryRunFile* CreateCounted(const std::string& path);

 private:
  // Why a file or folder could not be created at `path`; empty when it
  // could be.
  std::string WhyNotCreatable(const std::string& path);
  bool FolderExists(const std::string& path);

  GameFolderHost& host_;
  DryRunZipContext zip_context_;
  zlib_filefunc_def zip_functions_{};
  std::deque<DryRunFile> created_;
  std::vector<std::string> made_folders_;
  std::set<std::string> made_keys_;
  std::vector<DryRunRefusal> refusals_;
  std::vector<std::string> replaced_;
  std::vector<std::string> removed_;
  std::vector<std::string> opened_;
  std::vector<Recovered> recovered_;
  std::map<std::string, std::string> read_instead_;  // target -> the aside put back
  bool stamp_read_ = false;
  bool prepared_ = false;
};

}  // namespace patchpack
