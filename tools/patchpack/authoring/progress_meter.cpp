/*
 * Builds and prints progress lines at a pace set by the clock passed in. Update drops a call that
 * comes too soon after the last line shown; otherwise Line makes the text and Show rewrites the
 * terminal line or adds a log line. Finish ignores the pace and closes the terminal line, which
 * the destructor does when Finish was not reached.
 */
#include "tools/patchpack/authoring/progress_meter.h"

#include <cmath>

#ifdef _WIN32
#include <io.h>
#define PATCHPACK_ISATTY(fd) _isatty(fd)
#define PATCHPACK_FILENO(file) _fileno(file)
#else
#include <unistd.h>
#define PATCHPACK_ISATTY(fd) isatty(fd)
#define PATCHPACK_FILENO(file) fileno(file)
#endif

namespace patchpack {

namespace {

using std::chrono::duration;
using std::chrono::steady_clock;

constexpr double kTerminalInterval = 0.2;
constexpr double kPlainInterval = 30;
constexpr double kEstimateAfter = 2;

std::string Amount(std::uint64_t value, const std::string& unit) {
  char text[32];
  if (unit == "MB") {
    // Megabytes of a million bytes: 120500000 shows as 120.5.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  }
  return text;
}

}  // namespace

std::string FormatDuration(double seconds) {
  // Rounded before it is split, so 59.6 seconds gives 1:00 and not 0:60.
  const long total = seconds <= 0 ? 0 : static_cast<long>(std::lround(seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

ProgressMeter::ProgressMeter(std::string step)
    : ProgressMeter(std::move(step), stderr, PATCHPACK_ISATTY(PATCHPACK_FILENO(stderr)) != 0,
                    [] { return steady_clock::now(); }) {}

ProgressMeter::ProgressMeter(std::string step, std::FILE* out, bool terminal, Clock clock)
    : step_(std::move(step)), out_(out), terminal_(terminal), clock_(std::move(clock)) {
  start_ = clock_();
  // Counting from the start makes the first line wait a full interval too.
  last_shown_ = start_;
}

ProgressMeter::~ProgressMeter() {
  if (line_open_) std::fputc('\n', out_);
}

std::string ProgressMeter::Line(std::uint64_t done, std::uint64_t total,
                                double elapsed_seconds) const {
  // Must come before the percentage, where the marker would be taken for a huge total.
  if (total == kUnknownTotal) return step_ + "  " + Amount(done, unit_) + " " + unit_;
  // An empty step counts as complete, which also avoids dividing by zero. The division rounds
  // down, so 999 of 1000 shows 99%.
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  char head[64];
  std::snprintf(head, sizeof head, "%s %3d%%", step_.c_str(), percent);
  std::string line = head;
  line += "  " + Amount(done, unit_) + " of " + Amount(total, unit_) + " " + unit_;
  // With 40 of 100 bytes done in 10 seconds, 10 * 60 / 40 gives "about 0:15 left". Nothing done
  // yet would mean dividing by zero.
  if (done > 0 && done < total && elapsed_seconds >= kEstimateAfter) {
    const double left =
        elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done);
    line += ", about " + FormatDuration(left) + " left";
  }
  return line;
}

void ProgressMeter::Show(const std::string& line) {
  if (terminal_) {
    std::string padded = line;
    // Clears what a longer earlier line left behind.
    if (padded.size() < width_) padded.append(width_ - padded.size(), ' ');
    // Keeps the length without padding, so the next line covers only the text now visible.
    width_ = line.size();
    std::fprintf(out_, "\r%s", padded.c_str());
    line_open_ = true;
  } else {
    std::fprintf(out_, "patchpack: %s\n", line.c_str());
  }
  // A terminal line has no newline yet and could otherwise sit in the buffer.
  std::fflush(out_);
  shown_ = true;
}

void ProgressMeter::Update(std::uint64_t done, std::uint64_t total) {
  const steady_clock::time_point now = clock_();
  const double since_shown = duration<double>(now - last_shown_).count();
  if (since_shown < (terminal_ ? kTerminalInterval : kPlainInterval)) return;
  last_shown_ = now;
  Show(Line(done, total, duration<double>(now - start_).count()));
}

void ProgressMeter::Finish(std::uint64_t done, std::uint64_t total) {
  if (!terminal_) return;
  Show(Line(done, total, 0) + ", took " +
       FormatDuration(duration<double>(clock_() - start_).count()));
  std::fputc('\n', out_);
  line_open_ = false;
}

}  // namespace patchpack
