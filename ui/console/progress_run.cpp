#include "ui/console/progress_run.h"

#include <atomic>
#include <csignal>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "install/dialog.h"
#include "install/install_worker.h"
#include "ui/console/console_dialog.h"
#include "ui/console/console_lines.h"
#include "ui/text_encoding.h"

namespace patcher {

namespace {

// The dialog's two flags, shared by the dialog, the install worker and the
// signal handler, which can reach nothing but globals.
DialogFlags g_dialog_flags;

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void PressCancel(int) {
  g_dialog_flags.cancel_requested.store(true, std::memory_order_relaxed);
}

// From now on SIGINT and SIGTERM press Cancel. The handlers stay for the rest
// of the run: put back the default action as the install ends and a late
// signal would kill a process whose install has succeeded, turning its exit
// status into a failure.
void PressCancelOnSignals() {
  struct sigaction action = {};
  action.sa_handler = PressCancel;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep an interrupted write from looking like a full disk.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Blocks SIGINT and SIGTERM in the calling thread while this lives, so that a
// thread started meanwhile inherits the mask and the main thread alone takes
// them.
class BlockedCancelSignals {
 public:
  BlockedCancelSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  BlockedCancelSignals(const BlockedCancelSignals&) = delete;
  BlockedCancelSignals& operator=(const BlockedCancelSignals&) = delete;
  ~BlockedCancelSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Joins the worker's thread however the wait ends.
class JoiningThread {
 public:
  explicit JoiningThread(std::thread thread) : thread_(std::move(thread)) {}
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  ~JoiningThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

int RunProgressDialog(const MessageTable& messages, FileSystem& files,
                      std::function<PayloadBytes()> load_payload, std::FILE* out, std::FILE* in) {
  ConsoleDialog dialog(out, in);
  WriteTaggedLine(out, "status", messages.Text(MsgUnpacking));
  WriteTaggedLine(out, "button", messages.Text(MsgCancel));
  g_dialog_flags.cancel_requested.store(false);
  g_dialog_flags.finished.store(false);

  InstallContext context{dialog,   g_dialog_flags,          files,
                         messages, std::move(load_payload), LowerCaseCp1251};
  PressCancelOnSignals();
  std::thread started;
  try {
    BlockedCancelSignals blocked;
    started = std::thread([&context, &dialog] {
      InstallWorker(context);
      dialog.WorkerReturned();
    });
  } catch (const std::system_error&) {
    // No thread, no install: say so rather than wait for a worker that never
    // runs.
    dialog.ShowError(messages.Text(MsgUnknownError));
    return kDialogEndedByWorker;
  }
  JoiningThread worker(std::move(started));
  const int end_code = dialog.WaitUntilDone(g_dialog_flags);
  // Close is pressed, or the worker ended the dialog: either way its thread
  // is about to return; its last lines are out once it has.
  worker.Join();
  return end_code;
}

}  // namespace patcher
