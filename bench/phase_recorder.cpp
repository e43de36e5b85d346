#include "bench/phase_recorder.h"

#include <cstdio>
#include <string>

#include "ui/text_encoding.h"

namespace bench {

void RecordingDialog::SetStatusText(const char16_t* text) {
  log_.Note("status " + std::to_string(IndexOf(text)));
}

bool RecordingDialog::AskYesNo(const char16_t* text) {
  // The question is noted and answered at once, so no time spent waiting for a user enters the
  // measured phases.
  log_.Note("ask " + std::to_string(IndexOf(text)));
  return true;
}

void RecordingDialog::ShowError(const char16_t* text) {
  // The flag stays set for the life of the dialog. The log gets only the word "error"; the text
  // itself goes to stderr as UTF-8.
  failed_ = true;
  log_.Note("error");
  std::fprintf(stderr, "bench_phases: the install failed: %s\n",
               patcher::Utf16ToUtf8(text).c_str());
}

int RecordingDialog::IndexOf(const char16_t* text) const {
  for (int i = 0; i < count_; ++i) {
    // Compares pointers, not characters: the caller must pass the very pointers held in texts_,
    // and an equal text stored elsewhere gives -1, noted as "status -1". Where a pointer occurs
    // twice, the lower index is used.
    if (texts_[i] == text) return i;
  }
  return -1;
}

// minizip hands every file function the table's opaque value: the wrapper's
// is the RecordingFileSystem, and the inner table's own goes on to the inner
// functions.
RecordingFileSystem::RecordingFileSystem(patcher::FileSystem& inner, EventLog& log)
    : inner_(inner), log_(log), inner_functions_(*inner.ZipFileFunctions()) {
  functions_ = inner_functions_;
  // With opaque now pointing here, every function in the table has to be replaced: one left from
  // the inner table would take this object for its own opaque value. The pointer also ties the
  // table to this object's address, so a copied or moved object would still count into the old
  // one.
  functions_.opaque = this;
  functions_.zopen_file = OpenZip;
  functions_.zread_file = [](voidpf opaque, voidpf stream, void* buf, uLong size) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    ++self->zip_calls_[1];
    // Small reads are counted twice on purpose: a read of 4 bytes raises both slot 1 and slot 6,
    // one of 5 bytes only slot 1.
    if (size <= 4) ++self->zip_calls_[6];
    return self->inner_functions_.zread_file(self->inner_functions_.opaque, stream, buf, size);
  };
  functions_.zwrite_file = [](voidpf opaque, voidpf stream, const void* buf, uLong size) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    ++self->zip_calls_[2];
    return self->inner_functions_.zwrite_file(self->inner_functions_.opaque, stream, buf, size);
  };
  functions_.ztell_file = [](voidpf opaque, voidpf stream) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    ++self->zip_calls_[3];
    return self->inner_functions_.ztell_file(self->inner_functions_.opaque, stream);
  };
  functions_.zseek_file = [](voidpf opaque, voidpf stream, uLong offset, int origin) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    ++self->zip_calls_[4];
    return self->inner_functions_.zseek_file(self->inner_functions_.opaque, stream, offset, origin);
  };
  functions_.zclose_file = [](voidpf opaque, voidpf stream) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    ++self->zip_calls_[5];
    return self->inner_functions_.zclose_file(self->inner_functions_.opaque, stream);
  };
  functions_.zerror_file = [](voidpf opaque, voidpf stream) {
    auto* self = static_cast<RecordingFileSystem*>(opaque);
    return self->inner_functions_.zerror_file(self->inner_functions_.opaque, stream);
  };
}

voidpf ZCALLBACK RecordingFileSystem::OpenZip(voidpf opaque, const char* filename, int mode) {
  auto* self = static_cast<RecordingFileSystem*>(opaque);
  // Counted and noted before the open is tried, so failed opens are included.
  ++self->zip_calls_[0];
  const bool writing = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
  self->log_.Note(std::string(writing ? "zip-create " : "zip-open ") +
                  (filename != nullptr ? filename : ""));
  voidpf stream = self->inner_functions_.zopen_file(self->inner_functions_.opaque, filename, mode);
  // setvbuf has to come before any other operation on the stream, hence right after the open. With
  // a null buffer the C library allocates the space itself.
  if (stream != nullptr && self->stream_buffer_ != 0) {
    std::setvbuf(static_cast<std::FILE*>(stream), nullptr, _IOFBF, self->stream_buffer_);
  }
  return stream;
}

std::unique_ptr<patcher::WritableFile> RecordingFileSystem::CreateFile(const std::string& path) {
  log_.Note("create " + path);
  return inner_.CreateFile(path);
}

std::unique_ptr<patcher::ReadableFile> RecordingFileSystem::OpenForReading(
    const std::string& path) {
  log_.Note("zip-open " + path);
  return inner_.OpenForReading(path);
}

bool RecordingFileSystem::ReadFile(const std::string& path, std::size_t max_size,
                                   std::string* contents) {
  log_.Note("read " + path);
  return inner_.ReadFile(path, max_size, contents);
}

void RecordingFileSystem::RemoveFile(const std::string& path) {
  log_.Note("remove " + path);
  inner_.RemoveFile(path);
}

void RecordingFileSystem::RemoveTemporary(const std::string& path) {
  // Noted with the same word as RemoveFile, so the log does not tell the two apart.
  log_.Note("remove " + path);
  inner_.RemoveTemporary(path);
}

bool RecordingFileSystem::SyncFile(const std::string& path) {
  log_.Note("sync " + path);
  // With skip_sync_ set the inner call is left out and the sync counts as successful; both events
  // are still noted, so the phases keep their boundaries.
  const bool ok = skip_sync_ || inner_.SyncFile(path);
  log_.Note("synced " + path);
  return ok;
}

bool RecordingFileSystem::ReplaceFile(const std::string& source, const std::string& target) {
  // Only the target is noted; the source's name does not reach the log.
  log_.Note("replace " + target);
  return inner_.ReplaceFile(source, target);
}

void RecordingFileSystem::SyncFolders() {
  log_.Note("sync-folders");
  if (!skip_sync_) inner_.SyncFolders();
  log_.Note("synced-folders");
}

}  // namespace bench
