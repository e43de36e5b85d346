/*
 * Wraps a minizip file function table so that tests can count, log, act on and fail single calls.
 * The table's callbacks get the object back through `opaque` and ask Enter whether to fail;
 * otherwise they pass the call to the base table. State kept for each open stream lets a failed
 * read or write go on being reported, until the stream is closed.
 */
#include "tests/support/zip_fault_functions.h"

namespace patcher::testing {

const char* ZipCallName(ZipCall call) {
  switch (call) {
    case ZipCall::kOpen:
      return "open";
    case ZipCall::kRead:
      return "read";
    case ZipCall::kWrite:
      return "write";
    case ZipCall::kTell:
      return "tell";
    case ZipCall::kSeek:
      return "seek";
    case ZipCall::kClose:
      return "close";
    case ZipCall::kError:
      return "error";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

namespace {

// Valid because the constructor stores `this` as the table's `opaque`.
ZipFaultFunctions& Self(voidpf opaque) { return *static_cast<ZipFaultFunctions*>(opaque); }

// The callbacks run inside minizip's C code, so nothing may throw out of them:
// a throwing test action counts as a failing call.
bool EnterSafely(voidpf opaque, ZipCall call, voidpf stream, const char* opened_name = nullptr) {
  try {
    return Self(opaque).Enter(call, stream, opened_name);
  } catch (...) {
    return true;
  }
}

voidpf ZCALLBACK Open(voidpf opaque, const char* filename, int mode) {
  // A failing open never reaches the base table, so there is no stream to record or close.
  if (EnterSafely(opaque, ZipCall::kOpen, nullptr, filename)) return nullptr;
  const zlib_filefunc_def& base = Self(opaque).base();
  voidpf stream = base.zopen_file(base.opaque, filename, mode);
  if (stream != nullptr) Self(opaque).StreamOpened(stream, filename, mode);
  return stream;
}

uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buf, uLong size) {
  const zlib_filefunc_def& base = Self(opaque).base();
  // A failing read still delivers half: a request for 100 bytes returns 50, and one for a single
  // byte returns 0 without a base call. The mark makes Error report the stream afterwards.
  if (EnterSafely(opaque, ZipCall::kRead, stream)) {
    Self(opaque).MarkErrored(stream);
    size /= 2;
  }
  return size == 0 ? 0 : base.zread_file(base.opaque, stream, buf, size);
}

uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buf, uLong size) {
  const zlib_filefunc_def& base = Self(opaque).base();
  // As with Read, half of the bytes really reach the base, so a failed write leaves partial data
  // behind.
  if (EnterSafely(opaque, ZipCall::kWrite, stream)) {
    Self(opaque).MarkErrored(stream);
    size /= 2;
  }
  return size == 0 ? 0 : base.zwrite_file(base.opaque, stream, buf, size);
}

long ZCALLBACK Tell(voidpf opaque, voidpf stream) {
  // The base is not asked, so its file position is unaffected.
  if (EnterSafely(opaque, ZipCall::kTell, stream)) return -1;
  const zlib_filefunc_def& base = Self(opaque).base();
  return base.ztell_file(base.opaque, stream);
}

long ZCALLBACK Seek(voidpf opaque, voidpf stream, uLong offset, int origin) {
  if (EnterSafely(opaque, ZipCall::kSeek, stream)) return -1;
  const zlib_filefunc_def& base = Self(opaque).base();
  return base.zseek_file(base.opaque, stream, offset, origin);
}

int ZCALLBACK Close(voidpf opaque, voidpf stream) {
  const bool fail = EnterSafely(opaque, ZipCall::kClose, stream);
  const zlib_filefunc_def& base = Self(opaque).base();
  // The base stream is closed even when the call is to fail, so an injected failure leaks no
  // handle.
  const int result = base.zclose_file(base.opaque, stream);
  // Comes last, since Enter still looks up the stream's name for the log.
  Self(opaque).StreamClosed(stream);
  return fail ? -1 : result;
}

int ZCALLBACK Error(voidpf opaque, voidpf stream) {
  // True for an injected failure of this call or for an earlier failed read or write; only then is
  // the base not asked.
  if (EnterSafely(opaque, ZipCall::kError, stream) || Self(opaque).Errored(stream)) return 1;
  const zlib_filefunc_def& base = Self(opaque).base();
  return base.zerror_file(base.opaque, stream);
}

zlib_filefunc_def FopenTable() {
  zlib_filefunc_def table;
  fill_fopen_filefunc(&table);
  return table;
}

}  // namespace

ZipFaultFunctions::ZipFaultFunctions() : ZipFaultFunctions(FopenTable()) {}

ZipFaultFunctions::ZipFaultFunctions(const zlib_filefunc_def& base) : base_(base) {
  table_.zopen_file = Open;
  table_.zread_file = Read;
  table_.zwrite_file = Write;
  table_.ztell_file = Tell;
  table_.zseek_file = Seek;
  table_.zclose_file = Close;
  table_.zerror_file = Error;
  // The table holds this object's address, so the object must stay in place while minizip uses the
  // table.
  table_.opaque = this;
}

// Calls are counted from 1, separately for each kind.
void ZipFaultFunctions::FailNth(ZipCall call, int nth) { fail_at_[{call, nth}] = true; }

// FailFrom with 3 lets calls 1 and 2 pass and fails the third and those after it. A second setting
// for the same kind replaces the first.
void ZipFaultFunctions::FailFrom(ZipCall call, int nth) { fail_from_[call] = nth; }

void ZipFaultFunctions::OnNth(ZipCall call, int nth, std::function<void()> action) {
  actions_[{call, nth}] = std::move(action);
}

void ZipFaultFunctions::OnEvery(ZipCall call, std::function<void(int nth)> action) {
  every_[call] = std::move(action);
}

int ZipFaultFunctions::Count(ZipCall call) const {
  const auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

bool ZipFaultFunctions::Enter(ZipCall call, voidpf stream, const char* opened_name) {
  // Counted and logged before the actions run, so an action that calls Count sees the current call
  // included.
  const int nth = ++counts_[call];
  const auto name = stream_names_.find(stream);
  // An open is logged under the name passed in, as its stream does not exist yet; other calls use
  // the name recorded for their stream, or an empty one.
  calls_.emplace_back(call, opened_name != nullptr        ? std::string(opened_name)
                            : name != stream_names_.end() ? name->second
                                                          : std::string());
  const auto every = every_.find(call);
  // Actions run before the failure rules are looked up, so an action can still make the current
  // call fail through FailNth or FailFrom.
  if (every != every_.end()) every->second(nth);
  const auto action = actions_.find({call, nth});
  if (action != actions_.end()) action->second();
  const auto from = fail_from_.find(call);
  if (from != fail_from_.end() && nth >= from->second) return true;
  return fail_at_.count({call, nth}) != 0;
}

void ZipFaultFunctions::StreamOpened(voidpf stream, const char* name, int mode) {
  ++open_streams_;
  opened_.emplace_back(name, mode);
  stream_names_[stream] = name;
}

void ZipFaultFunctions::StreamClosed(voidpf stream) {
  --open_streams_;
  // The base may give a later stream the same address, which must not inherit this one's name or
  // error mark.
  stream_names_.erase(stream);
  errored_.erase(stream);
}

}  // namespace patcher::testing
