#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <minizip/ioapi.h>

namespace patcher::testing {

// The kinds of call minizip makes through a file-function table.
enum class ZipCall { kOpen, kRead, kWrite, kTell, kSeek, kClose, kError };

const char* ZipCallName(ZipCall call);

// A minizip file-function table over a base table (minizip's own fopen
// functions unless told otherwise) that counts every call by kind, from 1, and
// can make chosen calls fail:
//   faults.FailNth(ZipCall::kWrite, 3);   // the 3rd write of any stream fails
// A failing call behaves like a full or broken disk:
//   open  -> null, the base is not asked;
//   read  -> half of the bytes are read, the short count is returned, and the
//            stream reports an error from then on, as a C stream would;
//   write -> half of the bytes are written, likewise;
//   tell  -> -1;  seek -> -1, the position is unchanged;
//   close -> the stream is closed all the same, -1 is returned;
//   error -> 1 (the stream reports an error).
// Opens that succeed and closes are tallied so that a test can see every
// stream was closed again.
class ZipFaultFunctions {
 public:
  ZipFaultFunctions();
  explicit ZipFaultFunctions(const zlib_filefunc_def& base);
  ZipFaultFunctions(const ZipFaultFunctions&) = delete;
  ZipFaultFunctions& operator=(const ZipFaultFunctions&) = delete;

  // The table to hand to unzOpen2 / zipOpen2; valid while this object lives.
  zlib_filefunc_def* table() { return &table_; }

  // The Nth call of `call` fails.
  void FailNth(ZipCall call, int nth);
  // The Nth call of `call` and every later one fail.
  void FailFrom(ZipCall call, int nth);
  // Runs `action` just before the Nth call of `call` (which then proceeds).
  void OnNth(ZipCall call, int nth, std::function<void()> action);
  // Runs `action` just before every call of `call`, with its number.
  void OnEvery(ZipCall call, std::function<void(int nth)> action);

  int Count(ZipCall call) const;
  // Streams opened and not yet closed.
  int open_streams() const { return open_streams_; }
  // Every successful open, in order: the file name and minizip's mode bits.
  const std::vector<std::pair<std::string, int>>& opened() const { return opened_; }
  // Every call, in order, with the name of the file it was for.
  const std::vector<std::pair<ZipCall, std::string>>& calls() const { return calls_; }

  // Counts the call, runs its action and tells whether it is to fail. Public
  // for the C callbacks.
  bool Enter(ZipCall call, voidpf stream, const char* opened_name = nullptr);
  const zlib_filefunc_def& base() const { return base_; }
  void StreamOpened(voidpf stream, const char* name, int mode);
  void StreamClosed(voidpf stream);
  void MarkErrored(voidpf stream) { errored_.insert(stream); }
  bool Errored(voidpf stream) const { return errored_.count(stream) != 0; }

 private:
  zlib_filefunc_def base_;
  zlib_filefunc_def table_;
  std::map<ZipCall, int> counts_;
  std::map<std::pair<ZipCall, int>, bool> fail_at_;
  std::map<ZipCall, int> fail_from_;
  std::map<std::pair<ZipCall, int>, std::function<void()>> actions_;
  std::map<ZipCall, std::function<void(int)>> every_;
  std::vector<std::pair<std::string, int>> opened_;
  std::vector<std::pair<ZipCall, std::string>> calls_;
  std::map<voidpf, std::string> stream_names_;
  std::set<voidpf> errored_;
  int open_streams_ = 0;
};

}  // namespace patcher::testing
