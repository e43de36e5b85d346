/*
 * Checks what ConsoleDialog prints and reads on plain streams, and which code its wait returns.
 * The text tests compare the whole output, so order and line ends count too. The wait tests signal
 * through End, the finished flag or WorkerReturned, mostly from a second thread, and expect 2 or 1
 * from WaitUntilDone.
 */
#include "ui/console/console_dialog.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/console/console_streams.h"

namespace patcher {
namespace {

using testing::InputStream;
using testing::OutputStream;

TEST(ConsoleDialog, EachCallIsOneLine) {
  OutputStream out;
  InputStream in("");
  ConsoleDialog dialog(out.get(), in.get());
  dialog.SetStatusText(u"Идет установка патча. Пожалуйста, подождите...");
  dialog.SetButtonText(u"Закрыть");
  dialog.ShowError(u"Неизвестная ошибка");
  EXPECT_EQ(out.text(),
            "status: Идет установка патча. Пожалуйста, подождите...\n"
            "button: Закрыть\n"
            "error: Неизвестная ошибка\n");
}

// Both "y" and "YES" count as yes. The fourth question finds the input used up and must come back
// as no, though it is still printed.
TEST(ConsoleDialog, QuestionsReadOneAnswerLineEach) {
  OutputStream out;
  InputStream in("y\nno\nYES\n");
  ConsoleDialog dialog(out.get(), in.get());
  EXPECT_TRUE(dialog.AskYesNo(u"Патч уже установлен!"));
  EXPECT_FALSE(dialog.AskYesNo(u"second"));
  EXPECT_TRUE(dialog.AskYesNo(u"third"));
  EXPECT_FALSE(dialog.AskYesNo(u"after the end of input"));
  EXPECT_EQ(out.text(),
            "ask: Патч уже установлен!\nask: second\nask: third\nask: after the end of input\n");
}

// WorkerReturned follows End, as when a worker finishes normally, and must not replace the code
// already given.
TEST(ConsoleDialog, WaitEndsWithTheWorkersEndCode) {
  OutputStream out;
  InputStream in("");
  ConsoleDialog dialog(out.get(), in.get());
  DialogFlags flags;
  std::thread worker([&dialog] {
    dialog.End(2);
    dialog.WorkerReturned();
  });
  EXPECT_EQ(dialog.WaitUntilDone(flags), 2);
  // The worker may still be running when the wait returns, so it is joined before the dialog it
  // uses is destroyed.
  worker.join();
}

// The flag is set before WorkerReturned and no End is called, so the 1 can only come from the
// flag.
TEST(ConsoleDialog, FinishedFlagClosesTheDialog) {
  OutputStream out;
  InputStream in("");
  ConsoleDialog dialog(out.get(), in.get());
  DialogFlags flags;
  std::thread worker([&] {
    flags.finished.store(true, std::memory_order_release);
    dialog.WorkerReturned();
  });
  EXPECT_EQ(dialog.WaitUntilDone(flags), 1);
  worker.join();
}

TEST(ConsoleDialog, WorkerReturningWithoutEitherCountsAsEnded) {
  OutputStream out;
  InputStream in("");
  ConsoleDialog dialog(out.get(), in.get());
  DialogFlags flags;
  std::thread worker([&dialog] { dialog.WorkerReturned(); });
  EXPECT_EQ(dialog.WaitUntilDone(flags), 2);
  worker.join();
}

// Both calls come before the wait, so this also shows that an early End is not lost and that the
// wait needs no WorkerReturned after it.
TEST(ConsoleDialog, FirstEndCodeStays) {
  OutputStream out;
  InputStream in("");
  ConsoleDialog dialog(out.get(), in.get());
  DialogFlags flags;
  dialog.End(2);
  dialog.End(1);
  EXPECT_EQ(dialog.WaitUntilDone(flags), 2);
}

}  // namespace
}  // namespace patcher
