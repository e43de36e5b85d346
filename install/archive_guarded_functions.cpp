/*
 * Forwards minizip's file calls to a wrapped function table and marks the guard when a result
 * after opening reports failure. minizip hands each callback the `opaque` stored in the table,
 * which leads back to the guard; the wrapped functions get their own `opaque` instead. The mark
 * stays until ClearFailure, so one check can cover many calls.
 */
#include "install/archive_guarded_functions.h"

namespace patcher {

namespace {

GuardedFileFunctions& Guard(voidpf opaque) { return *static_cast<GuardedFileFunctions*>(opaque); }

// A failed open needs no mark: minizip sees the null stream itself.
voidpf ZCALLBACK Open(voidpf opaque, const char* filename, int mode) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  return base.zopen_file(base.opaque, filename, mode);
}

// Reaching the end of the file counts too: 300 bytes returned for 1024 asked sets the mark, though
// the caller still gets the 300.
uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buf, uLong size) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const uLong done = base.zread_file(base.opaque, stream, buf, size);
  if (done != size) Guard(opaque).MarkFailed();
  return done;
}

uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buf, uLong size) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const uLong done = base.zwrite_file(base.opaque, stream, buf, size);
  if (done != size) Guard(opaque).MarkFailed();
  return done;
}

long ZCALLBACK Tell(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const long position = base.ztell_file(base.opaque, stream);
  if (position == -1) Guard(opaque).MarkFailed();
  return position;
}

long ZCALLBACK Seek(voidpf opaque, voidpf stream, uLong offset, int origin) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const long result = base.zseek_file(base.opaque, stream, offset, origin);
  if (result != 0) Guard(opaque).MarkFailed();
  return result;
}

int ZCALLBACK Close(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const int result = base.zclose_file(base.opaque, stream);
  if (result != 0) Guard(opaque).MarkFailed();
  return result;
}

int ZCALLBACK Error(voidpf opaque, voidpf stream) {
  const zlib_filefunc_def& base = Guard(opaque).base();
  const int result = base.zerror_file(base.opaque, stream);
  if (result != 0) Guard(opaque).MarkFailed();
  return result;
}

}  // namespace

// `base` is copied, but whatever its `opaque` points to must outlive the guard's use. The table
// holds this object's address, so the guard must outlive every stream opened through it.
GuardedFileFunctions::GuardedFileFunctions(const zlib_filefunc_def& base) : base_(base) {
  table_.zopen_file = Open;
  table_.zread_file = Read;
  table_.zwrite_file = Write;
  table_.ztell_file = Tell;
  table_.zseek_file = Seek;
  table_.zclose_file = Close;
  table_.zerror_file = Error;
  table_.opaque = this;
}

}  // namespace patcher
