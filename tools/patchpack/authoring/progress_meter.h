#pragma once

// Progress of one long step of `build` or `diff` on stderr, with an estimate
// of the time left.
//
// - On a terminal, one line rewritten in place at most five times a second,
//   "comparing  42%  120.5 of 290.0 MB, about 1:05 left", ended when the
//   step ends (or when the meter goes away, on failure).
// - Anywhere else (a pipe, a log file), a plain line every 30 seconds once the
//   step has run that long, so short runs print nothing and long ones show
//   they are alive.
// The estimate appears once the step has run two seconds: it is the time
// taken so far, scaled to the bytes still to go.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace patchpack {

class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `step` names the work ("scanning", "comparing", "compressing"). Writes to
  // stderr, as a terminal when it is one.
  explicit ProgressMeter(std::string step);
  ProgressMeter(std::string step, std::FILE* out, bool terminal, Clock clock);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // A total not known ahead: the line shows the count alone.
  static constexpr std::uint64_t kUnknownTotal = ~std::uint64_t{0};

  // `done` of `total` bytes (or of the items SetUnit names) are through.
  void Update(std::uint64_t done, std::uint64_t total);
  // The step is complete: on a terminal its line shows 100% and the time
  // taken, and ends.
  void Finish(std::uint64_t total) { Finish(total, total); }
  // The same for a step whose total was not known: `done` is the count.
  void Finish(std::uint64_t done, std::uint64_t total);

  // "MB" (the default) shows sizes in megabytes; "files" counts items.
  void SetUnit(std::string unit) { unit_ = std::move(unit); }

 private:
  std::string Line(std::uint64_t done, std::uint64_t total, double elapsed_seconds) const;
  void Show(const std::string& line);

  std::string step_;
  std::FILE* out_;
  bool terminal_;
  Clock clock_;
  std::string unit_ = "MB";
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_;
  bool shown_ = false;      // a line has been written
  bool line_open_ = false;  // a terminal line waits to be ended
  std::size_t width_ = 0;   // of the terminal line last written
};

// "1:05", "12:00", "1:02:03".
std::string FormatDuration(double seconds);

}  // namespace patchpack
