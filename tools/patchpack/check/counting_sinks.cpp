/*
 * Takes the place of file output in a dry run: bytes are counted and dropped. Plain files count
 * through CountingFile, archive streams through a table of minizip callbacks. Open settles once
 * per stream whether it wraps a host handle or a counting record, and the other callbacks branch
 * on that. The count lands in a record the file system owns, so it outlives the stream.
 */
#include "tools/patchpack/check/counting_sinks.h"

#include <new>
#include <string>

namespace patchpack {

bool CountingFile::Write(const std::uint8_t*, std::size_t size) {
  record_.bytes += size;
  return true;
}

bool CountingFile::WriteAt(std::uint64_t offset, const std::uint8_t*, std::size_t size) {
  // Compared by subtraction so that a huge offset cannot wrap: with 100 bytes counted, offset 90
  // passes with size 10 and fails with size 11. The count stays, as the range is already in it.
  return offset <= record_.bytes && size <= record_.bytes - offset;
}

patcher::CopyResult CountingFile::CopyFrom(patcher::ReadableFile& source, std::uint64_t offset,
                                           std::uint64_t size) {
  std::uint64_t length = 0;
  if (!source.Size(&length) || offset > length || size > length - offset) {
    return patcher::CopyResult::kReadFailed;
  }
  record_.bytes += size;
  return patcher::CopyResult::kDone;
}

namespace {

// One open stream: the host's, or a sink with its position.
struct DryRunStream {
  // In a stream that Open returns, exactly one of `host` and `sink` is set.
  voidpf host = nullptr;
  DryRunFile* sink = nullptr;
  std::uint64_t position = 0;
};

const zlib_filefunc_def& Base(voidpf opaque) {
  return *static_cast<DryRunZipContext*>(opaque)->base;
}

DryRunStream& AsStream(voidpf stream) { return *static_cast<DryRunStream*>(stream); }

voidpf ZCALLBACK Open(voidpf opaque, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  auto* context = static_cast<DryRunZipContext*>(opaque);
  auto* stream = new (std::nothrow) DryRunStream;
  if (stream == nullptr) return nullptr;
  // The mask covers the read and the write bit, so a mode that also writes does not equal READ and
  // goes on to the create test.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    try {
      const std::string path = context->files->ReadPath(filename);
      stream->host = context->base->zopen_file(context->base->opaque, path.c_str(), mode);
      if (stream->host != nullptr) return stream;
    } catch (...) {
      // no exception may cross minizip's C frames
    }
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    try {
      stream->sink = context->files->CreateCounted(filename);
      if (stream->sink != nullptr) return stream;
    } catch (...) {
      // no exception may cross minizip's C frames
    }
  }
  // Updating an existing archive in place is nothing the install does.
  delete stream;
  return nullptr;
}

uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  DryRunStream& own = AsStream(stream);
  if (own.host == nullptr) return 0;
  return Base(opaque).zread_file(Base(opaque).opaque, own.host, buffer, size);
}

uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
  DryRunStream& own = AsStream(stream);
  if (own.host != nullptr)
    return Base(opaque).zwrite_file(Base(opaque).opaque, own.host, buffer, size);
  own.position += size;
  // The count is the furthest position written, not the sum of the writes. minizip goes back to
  // fill in an entry's header: after 100 bytes, a seek to 14 and a write of 12 leave the count at
  // 100.
  if (own.position > own.sink->bytes) own.sink->bytes = own.position;
  return size;
}

long ZCALLBACK Tell(voidpf opaque, voidpf stream) {
  DryRunStream& own = AsStream(stream);
  if (own.host != nullptr) return Base(opaque).ztell_file(Base(opaque).opaque, own.host);
  return static_cast<long>(own.position);
}

long ZCALLBACK Seek(voidpf opaque, voidpf stream, uLong offset, int origin) {
  DryRunStream& own = AsStream(stream);
  if (own.host != nullptr) {
    return Base(opaque).zseek_file(Base(opaque).opaque, own.host, offset, origin);
  }
  std::uint64_t from = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      from = own.position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      from = own.sink->bytes;
      break;
    default:
      return -1;
  }
  // A seek leaves the count alone; only a write that ends past it raises it.
  own.position = from + offset;
  return 0;
}

int ZCALLBACK Close(voidpf opaque, voidpf stream) {
  DryRunStream* own = &AsStream(stream);
  const int result =
      own->host != nullptr ? Base(opaque).zclose_file(Base(opaque).opaque, own->host) : 0;
  // Frees the wrapper only, after the host handle in it is closed. The sink's record stays for the
  // report.
  delete own;
  return result;
}

int ZCALLBACK Error(voidpf opaque, voidpf stream) {
  DryRunStream& own = AsStream(stream);
  return own.host != nullptr ? Base(opaque).zerror_file(Base(opaque).opaque, own.host) : 0;
}

}  // namespace

void FillDryRunZipFunctions(zlib_filefunc_def* table, DryRunZipContext* context) {
  table->zopen_file = Open;
  table->zread_file = Read;
  table->zwrite_file = Write;
  table->ztell_file = Tell;
  table->zseek_file = Seek;
  table->zclose_file = Close;
  table->zerror_file = Error;
  // minizip passes this pointer back as the first argument of each callback, where Open and Base
  // expect the context.
  table->opaque = context;
}

}  // namespace patchpack
