/*
 * Runs early flushes on a background thread, started when the first full step is reached. Wrote,
 * Start and Stop touch unflushed_ and unavailable_ without the lock, so they need a single calling
 * thread; mutex_ guards pending_ and stopping_.
 */
#include "ui/win32/write_behind.h"

#include <system_error>

namespace patcher::win32 {

void WriteBehind::Wrote(std::uint64_t bytes) {
  unflushed_ += bytes;
  if (unflushed_ < kStep || unavailable_) return;
  unflushed_ = 0;
  if (!thread_.joinable() && !Start()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A flag, not a count: two steps reached during one slow flush lead to one more flush.
  pending_ = true;
  wake_.notify_one();
}

bool WriteBehind::Start() {
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), file_, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    unavailable_ = true;
    return false;
  }
  flush_handle_ = duplicate;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    CloseHandle(flush_handle_);
    flush_handle_ = INVALID_HANDLE_VALUE;
    unavailable_ = true;
    return false;
  }
  return true;
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    // Released so that Wrote never waits for the disk.
    lock.unlock();
    FlushFileBuffers(flush_handle_);
    lock.lock();
  }
}

void WriteBehind::Stop() {
  unavailable_ = true;  // the file is about to close: no thread again
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  thread_.join();
  // Only after the join, since Run may still be flushing this handle.
  CloseHandle(flush_handle_);
  flush_handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace patcher::win32
