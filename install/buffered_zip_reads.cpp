/*
 * Puts a 64 KiB read window between minizip and another file-function table. Each callback gets
 * the BufferedZipReads object as its opaque pointer, takes the base table from it and unwraps the
 * Stream that Open allocated. For a buffered stream the position lives in the Stream, so most
 * seeks only change a number and the base file is moved when bytes are fetched. Other streams hand
 * their calls straight to the base table, which then keeps the position.
 */
#include "install/buffered_zip_reads.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace patcher {

namespace {

// Both the window's size and the threshold from which Read bypasses it.
constexpr unsigned long kBufferSize = 64 * 1024;

// An open stream. Reading streams keep a window of the file: `buffer` holds
// the bytes from `window_start` on, `position` is where the next read starts.
struct Stream {
  voidpf base_stream = nullptr;
  // Stays false for writing modes and when the window cannot be allocated; the stream then still
  // works, through the base table alone.
  bool buffered = false;
  unsigned long position = 0;
  unsigned long window_start = 0;
  unsigned long window_length = 0;
  std::unique_ptr<unsigned char[]> buffer;
};

const zlib_filefunc_def& Base(voidpf opaque) {
  return static_cast<const BufferedZipReads*>(opaque)->base();
}

voidpf ZCALLBACK Open(voidpf opaque, const char* name, int mode) {
  const zlib_filefunc_def& base = Base(opaque);
  auto stream = std::unique_ptr<Stream>(new (std::nothrow) Stream);
  if (!stream) return nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    stream->buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
    stream->buffered = stream->buffer != nullptr;
  }
  stream->base_stream = base.zopen_file(base.opaque, name, mode);
  if (stream->base_stream == nullptr) return nullptr;
  return stream.release();
}

// Reads at the stream's position from the base stream, bypassing the window.
uLong ReadThrough(const zlib_filefunc_def& base, Stream& s, unsigned char* out, uLong size) {
  // The base file's own position may be anywhere, since Seek usually leaves it alone, so every
  // fetch seeks first. A failed seek counts as zero bytes read.
  if (base.zseek_file(base.opaque, s.base_stream, s.position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
    return 0;
  }
  return base.zread_file(base.opaque, s.base_stream, out, size);
}

// Alternates between copying from the window and refilling it. With an empty window at position
// 100, a 4-byte read loads up to 65,536 bytes from 100, copies 4 and leaves the position at 104. A
// result below `size` means the base delivered no more.
uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  const zlib_filefunc_def& base = Base(opaque);
  Stream& s = *static_cast<Stream*>(stream);
  if (!s.buffered) return base.zread_file(base.opaque, s.base_stream, buffer, size);
  auto* out = static_cast<unsigned char*>(buffer);
  uLong done = 0;
  while (done < size) {
    if (s.position >= s.window_start && s.position < s.window_start + s.window_length) {
      const unsigned long offset = s.position - s.window_start;
      const uLong n = std::min<uLong>(size - done, s.window_length - offset);
      std::memcpy(out + done, s.buffer.get() + offset, n);
      done += n;
      s.position += n;
      continue;
    }
    // Large reads go straight to the file; small ones refill the window.
    if (size - done >= kBufferSize) {
      // The window keeps its old range, which still matches the file, so a later seek back can use
      // it.
      const uLong n = ReadThrough(base, s, out + done, size - done);
      done += n;
      s.position += n;
      break;
    }
    s.window_start = s.position;
    s.window_length = ReadThrough(base, s, s.buffer.get(), kBufferSize);
    if (s.window_length == 0) break;
  }
  return done;
}

uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
  const zlib_filefunc_def& base = Base(opaque);
  Stream& s = *static_cast<Stream*>(stream);
  if (s.buffered) return 0;
  return base.zwrite_file(base.opaque, s.base_stream, buffer, size);
}

long ZCALLBACK Tell(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Base(opaque);
  Stream& s = *static_cast<Stream*>(stream);
  if (!s.buffered) return base.ztell_file(base.opaque, s.base_stream);
  return static_cast<long>(s.position);
}

long ZCALLBACK Seek(voidpf opaque, voidpf stream, uLong offset, int origin) {
  const zlib_filefunc_def& base = Base(opaque);
  Stream& s = *static_cast<Stream*>(stream);
  if (!s.buffered) return base.zseek_file(base.opaque, s.base_stream, offset, origin);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      s.position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      // Unsigned arithmetic wraps, so a backward move works too: from 100, an offset of -30
      // converted to uLong gives 70.
      s.position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
      // The end is the base stream's to find.
      if (base.zseek_file(base.opaque, s.base_stream, offset, origin) != 0) return -1;
      const long at = base.ztell_file(base.opaque, s.base_stream);
      if (at < 0) return -1;
      s.position = static_cast<unsigned long>(at);
      return 0;
    }
    default:
      return -1;
  }
}

int ZCALLBACK Close(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Base(opaque);
  // Takes ownership back from minizip, so the Stream and its window are freed whatever the base
  // close returns.
  std::unique_ptr<Stream> s(static_cast<Stream*>(stream));
  return base.zclose_file(base.opaque, s->base_stream);
}

int ZCALLBACK Error(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Base(opaque);
  return base.zerror_file(base.opaque, static_cast<Stream*>(stream)->base_stream);
}

}  // namespace

BufferedZipReads::BufferedZipReads(const zlib_filefunc_def& base) : base_(base) {
  table_.zopen_file = Open;
  table_.zread_file = Read;
  table_.zwrite_file = Write;
  table_.ztell_file = Tell;
  table_.zseek_file = Seek;
  table_.zclose_file = Close;
  table_.zerror_file = Error;
  // The callbacks cast this pointer back, so the object must stay at its address while the table
  // is in use.
  table_.opaque = this;
}

}  // namespace patcher
