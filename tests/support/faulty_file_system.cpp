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
    case FsCall::kRemoveFile:
      return "RemoveFile";
    case FsCall::kSyncFile:
      return "SyncFile";
    case FsCall::kReplaceFile:
      return "ReplaceFile";
    case FsCall::kSyncFolders:
      return "SyncFolders";
    case FsCall::kZipOpen:
      return "ZipOpen";
    case FsCall::kZipRead:
      return "ZipRead";
    case FsCall::kZipWrite:
      return "ZipWrite";
    case FsCall::kZipTell:
      return "ZipTell";
    case FsCall::kZipSeek:
      return "ZipSeek";
    case FsCall::kZipClose:
      return "ZipClose";
  }
  return "?";
}

namespace {

class FaultyWritableFile : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& files, std::unique_ptr<WritableFile> base)
      : files_(files), base_(std::move(base)) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (files_.Enter(FsCall::kWrite, "Write " + std::to_string(size))) {
      base_->Write(data, size / 2);  // a disk that filled up part-way
      return false;
    }
    return base_->Write(data, size);
  }

  bool Close() override {
    const bool fail = files_.Enter(FsCall::kClose, "Close");
    const bool closed = base_->Close();
    return closed && !fail;
  }

 private:
  FaultyFileSystem& files_;
  std::unique_ptr<WritableFile> base_;
};

}  // namespace

// minizip's calls, counted and passed on to the base table. A stream is the
// base table's stream, so only open and close need care.
struct ZipWrappers {
  static FaultyFileSystem& Self(voidpf opaque) { return *static_cast<FaultyFileSystem*>(opaque); }
  static zlib_filefunc_def& Base(voidpf opaque) { return *Self(opaque).base_zip_; }

  static voidpf ZCALLBACK Open(voidpf opaque, const char* filename, int mode) {
    try {
      if (Self(opaque).Enter(FsCall::kZipOpen, std::string("ZipOpen ") + filename)) {
        return nullptr;
      }
    } catch (...) {
      return nullptr;
    }
    return Base(opaque).zopen_file(Base(opaque).opaque, filename, mode);
  }
  static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buf, uLong size) {
    if (EnterQuietly(opaque, FsCall::kZipRead)) return 0;
    return Base(opaque).zread_file(Base(opaque).opaque, stream, buf, size);
  }
  static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    if (EnterQuietly(opaque, FsCall::kZipWrite)) return 0;
    return Base(opaque).zwrite_file(Base(opaque).opaque, stream, buf, size);
  }
  static long ZCALLBACK Tell(voidpf opaque, voidpf stream) {
    if (EnterQuietly(opaque, FsCall::kZipTell)) return -1;
    return Base(opaque).ztell_file(Base(opaque).opaque, stream);
  }
  static long ZCALLBACK Seek(voidpf opaque, voidpf stream, uLong offset, int origin) {
    if (EnterQuietly(opaque, FsCall::kZipSeek)) return -1;
    return Base(opaque).zseek_file(Base(opaque).opaque, stream, offset, origin);
  }
  static int ZCALLBACK Close(voidpf opaque, voidpf stream) {
    bool fail = false;
    try {
      fail = Self(opaque).Enter(FsCall::kZipClose, "ZipClose");
    } catch (...) {
      fail = true;
    }
    const int result = Base(opaque).zclose_file(Base(opaque).opaque, stream);
    return fail ? -1 : result;
  }
  static int ZCALLBACK Error(voidpf opaque, voidpf stream) {
    return Base(opaque).zerror_file(Base(opaque).opaque, stream);
  }

  static bool EnterQuietly(voidpf opaque, FsCall call) {
    try {
      return Self(opaque).Enter(call, "");
    } catch (...) {
      return true;
    }
  }
};

FaultyFileSystem::FaultyFileSystem(FileSystem& base)
    : base_(base), base_zip_(base.ZipFileFunctions()) {
  zip_functions_.zopen_file = ZipWrappers::Open;
  zip_functions_.zread_file = ZipWrappers::Read;
  zip_functions_.zwrite_file = ZipWrappers::Write;
  zip_functions_.ztell_file = ZipWrappers::Tell;
  zip_functions_.zseek_file = ZipWrappers::Seek;
  zip_functions_.zclose_file = ZipWrappers::Close;
  zip_functions_.zerror_file = ZipWrappers::Error;
  zip_functions_.opaque = this;
}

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
  if (!file) return nullptr;
  return std::make_unique<FaultyWritableFile>(*this, std::move(file));
}

bool FaultyFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                                std::string* contents) {
  if (Enter(FsCall::kReadFile, "ReadFile " + path)) return false;
  return base_.ReadFile(path, max_size, contents);
}

void FaultyFileSystem::MakeFolder(const std::string& path) {
  if (!Enter(FsCall::kMakeFolder, "MakeFolder " + path)) base_.MakeFolder(path);
}

void FaultyFileSystem::RemoveFile(const std::string& path) {
  if (!Enter(FsCall::kRemoveFile, "RemoveFile " + path)) base_.RemoveFile(path);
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

}  // namespace patcher::testing
