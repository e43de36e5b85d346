#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Flushes a file being written while it is still being written: every
// kStep bytes the writer reports, a thread of its own calls FlushFileBuffers
// on a duplicate of the file's handle, so that the disk takes the data while
// the copy goes on and the flush before the commit finds little left to
// write. Under Wine nothing else starts that writeback (the host keeps a
// whole archive's new copy dirty until the final flush, which then waits for
// all of it); on Windows, where the cache writes behind on its own, each
// flush waits for the writes in progress and ends quickly. Only a hint:
// results are ignored, and the final flush still reports errors. When a
// handle or thread cannot be had, nothing is flushed early.
class WriteBehind {
 public:
  static constexpr std::uint64_t kStep = 64u << 20;

  // `file` must stay open until Stop returns.
  explicit WriteBehind(HANDLE file) : file_(file) {}
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() { Stop(); }

  // Counts `bytes` more written; asks for a flush once kStep have been.
  void Wrote(std::uint64_t bytes);
  // Ends the thread, after the flush it is doing, if any; no flush is
  // asked for after it.
  void Stop();

 private:
  bool Start();
  void Run();

  HANDLE file_;
  HANDLE flush_handle_ = INVALID_HANDLE_VALUE;
  std::uint64_t unflushed_ = 0;
  bool unavailable_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
};

}  // namespace patcher::win32
