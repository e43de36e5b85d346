/*
 * Wraps another file system and lets a test disturb chosen calls. Each counted operation first
 * goes through Enter, which counts and logs it, runs an action set for it and decides whether it
 * fails; only then is the base called. Files from CreateFile are wrapped too and report their
 * writes and closes to the same Enter, so counts run across all files together.
 */
#include "tests/support/faulty_file_system.h"

#include <new>

namespace patcher::testing {

const char* FsCallName(FsCall call) {
  switch (call) {
    case FsCall::kCreateFile:
      return "CreateFile";
    case FsCall::kWrite:
      return "Write";
    case FsCall::kClose:
      return "Close";
    case FsCall::kReadFile:
      return "ReadFile";
    case FsCall::kMakeFolder:
      return "MakeFolder";
    case FsCall::kRemoveFolder:
      return "RemoveFolder";
    case FsCall::kRemoveFile:
      return "RemoveFile";
    case FsCall::kSyncFile:
      return "SyncFile";
    case FsCall::kReplaceFile:
      return "ReplaceFile";
    case FsCall::kSyncFolders:
      return "SyncFolders";
    case FsCall::kPrepareToChange:
      return "PrepareToChange";
    case FsCall::kSetAside:
      return "SetAside";
    case FsCall::kRecoverAside:
      return "RecoverAside";
  }
  return "?";
}

namespace {

// Keeps a reference to the file system that made it, which must therefore outlive the file.
class FaultyWritableFile : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& files, std::unique_ptr<WritableFile> base)
      : files_(files), base_(std::move(base)) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (files_.Enter(FsCall::kWrite, "Write " + std::to_string(size))) {
      // The result of the half write does not matter, as the call reports failure either way. A
      // write of 7 bytes leaves 3 behind.
      base_->Write(data, size / 2);  // a disk that filled up part-way
      return false;
    }
    return base_->Write(data, size);
  }

  // Counted as a write; a failing one writes nothing.
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
    if (files_.Enter(FsCall::kWrite, "WriteAt " + std::to_string(size))) return false;
    return base_->WriteAt(offset, data, size);
  }

  // Copies go through Write in blocks (the default), so that every block is
  // a write that can fail.

  bool Close() override {
    const bool fail = files_.Enter(FsCall::kClose, "Close");
    // The base is closed even when the call is to fail, so that the file does not stay open under
    // a later replace or removal.
    const bool closed = base_->Close();
    return closed && !fail;
  }

 private:
  FaultyFileSystem& files_;
  std::unique_ptr<WritableFile> base_;
};

}  // namespace

// The archive table is taken from the base once, here, so the base must have one.
FaultyFileSystem::FaultyFileSystem(FileSystem& base)
    : base_(base), zip_(*base.ZipFileFunctions()) {}

// Shares one map with ThrowBadAllocAtNth, so for the same call and number the later setting wins.
// Numbers count from the object's creation: a number already passed has no effect.
void FaultyFileSystem::FailNth(FsCall call, int nth) { effects_[{call, nth}] = Effect::kFail; }

void FaultyFileSystem::ThrowBadAllocAtNth(FsCall call, int nth) {
  effects_[{call, nth}] = Effect::kThrow;
}

void FaultyFileSystem::OnNth(FsCall call, int nth, std::function<void()> action) {
  actions_[{call, nth}] = std::move(action);
}

int FaultyFileSystem::Count(FsCall call) const {
  const auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

// The number is taken before the action runs, so calls the action itself makes through this object
// get later numbers. The effect is looked up after the action, which may thus still set one for
// this very call. An exception leaves from here, before the base has been reached.
bool FaultyFileSystem::Enter(FsCall call, const std::string& line) {
  const int nth = ++counts_[call];
  if (!line.empty()) log_.push_back(line);
  const auto action = actions_.find({call, nth});
  if (action != actions_.end()) action->second();
  const auto effect = effects_.find({call, nth});
  if (effect == effects_.end()) return false;
  if (effect->second == Effect::kThrow) throw std::bad_alloc();
  return true;
}

std::unique_ptr<WritableFile> FaultyFileSystem::CreateFile(const std::string& path) {
  if (Enter(FsCall::kCreateFile, "CreateFile " + path)) return nullptr;
  std::unique_ptr<WritableFile> file = base_.CreateFile(path);
  // A failure of the base itself is passed on, and the call has been counted all the same.
  if (!file) return nullptr;
  return std::make_unique<FaultyWritableFile>(*this, std::move(file));
}

bool FaultyFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                                std::string* contents) {
  if (Enter(FsCall::kReadFile, "ReadFile " + path)) return false;
  return base_.ReadFile(path, max_size, contents);
}

bool FaultyFileSystem::MakeFolder(const std::string& path) {
  return !Enter(FsCall::kMakeFolder, "MakeFolder " + path) && base_.MakeFolder(path);
}

void FaultyFileSystem::RemoveFolder(const std::string& path) {
  if (!Enter(FsCall::kRemoveFolder, "RemoveFolder " + path)) base_.RemoveFolder(path);
}

bool FaultyFileSystem::FreeSpace(const std::string& folder, VolumeSpace* space) {
  // A reported amount shows only when the base can answer; it replaces just the available bytes
  // and leaves the base's other figures.
  if (free_space_unknown_ || !base_.FreeSpace(folder, space)) return false;
  if (available_) space->available = *available_;
  return true;
}

void FaultyFileSystem::RemoveFile(const std::string& path) {
  if (!Enter(FsCall::kRemoveFile, "RemoveFile " + path)) base_.RemoveFile(path);
}

void FaultyFileSystem::RemoveTemporary(const std::string& path) {
  // Both kinds of removal share one count: after one RemoveFile, the first RemoveTemporary is
  // number 2.
  if (!Enter(FsCall::kRemoveFile, "RemoveFile " + path)) base_.RemoveTemporary(path);
}

bool FaultyFileSystem::SyncFile(const std::string& path) {
  if (Enter(FsCall::kSyncFile, "SyncFile " + path)) return false;
  return base_.SyncFile(path);
}

bool FaultyFileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  if (Enter(FsCall::kReplaceFile, "ReplaceFile " + source + " " + target)) return false;
  return base_.ReplaceFile(source, target);
}

void FaultyFileSystem::SyncFolders() {
  if (!Enter(FsCall::kSyncFolders, "SyncFolders")) base_.SyncFolders();
}

AsideResult FaultyFileSystem::SetAside(const std::string& target, const std::string& aside) {
  if (Enter(FsCall::kSetAside, "SetAside " + target + " " + aside)) return AsideResult::kFailed;
  if (!rename_asides_) return base_.SetAside(target, aside);
  // A missing target is told apart from a failed rename by trying to open it first. The open and
  // the rename go straight to the base, so they add nothing to the kReplaceFile count or the log.
  if (!base_.OpenForReading(target)) return AsideResult::kNothingThere;
  return base_.ReplaceFile(target, aside) ? AsideResult::kSetAside : AsideResult::kFailed;
}

void FaultyFileSystem::RecoverAside(const std::string& target, const std::string& aside) {
  if (!Enter(FsCall::kRecoverAside, "RecoverAside " + target + " " + aside)) {
    base_.RecoverAside(target, aside);
  }
}

bool FaultyFileSystem::PrepareToChange(const std::vector<std::string>& replaced,
                                       const std::vector<std::string>& removed) {
  // The bar is written even when a list is empty: replacing a.txt and removing nothing logs
  // "PrepareToChange a.txt |".
  std::string line = "PrepareToChange";
  for (const std::string& path : replaced) line += " " + path;
  line += " |";
  for (const std::string& path : removed) line += " " + path;
  if (Enter(FsCall::kPrepareToChange, line)) return false;
  return base_.PrepareToChange(replaced, removed);
}

}  // namespace patcher::testing
