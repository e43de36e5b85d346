// Progress lines: a rewritten line on a terminal, sparse plain lines
// elsewhere, and the estimate of the time left.
#include "tools/patchpack/authoring/progress_meter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace patchpack {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Takes the place of the terminal or log: an unnamed temporary file that is closed with the
// Capture. Text() rewinds it and returns everything written so far.
struct Capture {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  std::string Text() {
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, got);
    return text;
  }
};

// Time moves when a test adds to `now`. The function holds a pointer to this object, so the clock
// must outlive the meter and stay where it is.
struct FakeClock {
  steady_clock::time_point now{};
  ProgressMeter::Clock Function() {
    return [this] { return now; };
  }
};

TEST(ProgressMeter, ATerminalGetsOneLineRewrittenWithTheTimeLeft) {
  Capture out;
  FakeClock clock;
  {
    ProgressMeter meter("compressing", out.file.get(), true, clock.Function());
    clock.now += milliseconds(100);
    meter.Update(10'000'000, 100'000'000);  // too soon after the start
    clock.now += milliseconds(900);
    meter.Update(10'000'000, 100'000'000);  // 1 s: no estimate yet
    clock.now += milliseconds(100);
    meter.Update(11'000'000, 100'000'000);  // too soon after the last line
    clock.now += milliseconds(3000);
    meter.Update(40'000'000, 100'000'000);  // 4 s for 40%: 6 s left
    // 4.1 s have passed, so the estimate above is 4.1 * 60 / 40 = 6.15 s. This line has 46
    // characters against 51 before it, and five spaces must cover the old tail.
    meter.Finish(100'000'000);
  }
  EXPECT_EQ(out.Text(),
            "\rcompressing  10%  10.0 of 100.0 MB"
            "\rcompressing  40%  40.0 of 100.0 MB, about 0:06 left"
            "\rcompressing 100%  100.0 of 100.0 MB, took 0:04     \n");
}

TEST(ProgressMeter, ElsewhereALineEveryThirtySecondsAndNoneForShortSteps) {
  Capture out;
  FakeClock clock;
  {
    ProgressMeter meter("comparing", out.file.get(), false, clock.Function());
    meter.SetUnit("files");
    // One file a second: at 30 s 110 files remain, hence 1:50, and at 60 s 80 remain, hence 1:20.
    // 60 of 140 is 42.86%, shown as 42, so percentages are cut, not rounded.
    for (int second = 1; second <= 70; ++second) {
      clock.now += milliseconds(1000);
      meter.Update(second, 140);
    }
    meter.Finish(140);
  }
  EXPECT_EQ(out.Text(),
            "patchpack: comparing  21%  30 of 140 files, about 1:50 left\n"
            "patchpack: comparing  42%  60 of 140 files, about 1:20 left\n");

  Capture quiet;
  {
    // The clock already stands at 70 s, so silence here also shows that the 30 s count from the
    // meter's construction.
    ProgressMeter meter("scanning", quiet.file.get(), false, clock.Function());
    clock.now += milliseconds(29000);
    meter.Update(1, 2);
    meter.Finish(2);
  }
  EXPECT_EQ(quiet.Text(), "");
}

TEST(ProgressMeter, AStepWithoutATotalShowsItsCount) {
  Capture out;
  FakeClock clock;
  {
    ProgressMeter meter("scanning", out.file.get(), true, clock.Function());
    meter.SetUnit("items");
    clock.now += milliseconds(2500);
    meter.Update(1200, ProgressMeter::kUnknownTotal);
    clock.now += milliseconds(1000);
    // 3.5 s in all reads as 0:04, rounded to the nearest second.
    meter.Finish(2500, ProgressMeter::kUnknownTotal);
  }
  EXPECT_EQ(out.Text(), "\rscanning  1200 items\rscanning  2500 items, took 0:04\n");
}

TEST(ProgressMeter, AFailedStepEndsItsTerminalLine) {
  Capture out;
  FakeClock clock;
  {
    ProgressMeter meter("compressing", out.file.get(), true, clock.Function());
    clock.now += milliseconds(500);
    // No Finish follows, as when a step throws; leaving the scope must still write the newline.
    meter.Update(0, 10);
  }
  EXPECT_EQ(out.Text(), "\rcompressing   0%  0.0 of 0.0 MB\n");
}

TEST(ProgressMeter, DurationsReadAsClockTimes) {
  // Negative time reads as zero, and hours appear when there are some: 3723 is 3600 + 2 * 60 + 3.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},  {-3, "0:00"},    {59.4, "0:59"},
               {61, "1:01"}, {3599, "59:59"}, {3723, "1:02:03"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace patchpack
