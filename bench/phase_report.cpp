/*
 * Turns the flat event log into named, back-to-back time spans. One pass over the events sets a
 * mark wherever a new phase begins, with a few flags remembering how far the install has come; a
 * second pass measures from each mark to the next. The events are recognised by the exact text
 * that RecordingDialog and RecordingFileSystem note, and the status numbers are positions in the
 * dialog's array of texts.
 */
#include "bench/phase_report.h"

#include <optional>

#include "install/folder_record.h"

namespace bench {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so no length check is needed.
  return text.compare(0, prefix.size(), prefix) == 0;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

constexpr char kTemporarySuffix[] = ".updtmp";

}  // namespace

std::vector<std::pair<std::string, double>> CutIntoPhases(const EventLog& log,
                                                          Clock::time_point start) {
  // Phase boundaries: (name of the phase that starts here, when).
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  marks.push_back({"payload check and decode", start});
  std::optional<Clock::time_point> done;
  std::string current_archive;
  // The last three are set once and never cleared, so only the first sync, the first replace and
  // the first removal or creation after that replace start a phase. checking is cleared again when
  // the folder record is read.
  bool checking = false, in_flush = false, in_commit = false, in_tail = false;

  for (const Event& event : log.events) {
    const std::string& what = event.what;
    if (what == "status 1") {
      checking = true;
      marks.push_back({"free-space check", event.when});
    } else if (what == "read " + std::string(patcher::kFolderRecordPath)) {
      // The free-space check ends where the install reads its folder record.
      checking = false;
      marks.push_back({"whole files", event.when});
    } else if (StartsWith(what, "zip-open ") && !in_flush && !checking) {
      const std::string path = what.substr(9);
      // sizeof counts the closing zero, so the suffix is 8 - 1 = 7 characters long. A path must be
      // longer than that to count as a temporary.
      const bool temporary = path.size() > sizeof kTemporarySuffix - 1 &&
                             path.compare(path.size() - (sizeof kTemporarySuffix - 1),
                                          std::string::npos, kTemporarySuffix) == 0;
      // Repeated opens of one archive stay in one phase; opening A, A, B gives two marks.
      if (!temporary && path != current_archive) {
        current_archive = path;
        marks.push_back({"archive " + path, event.when});
      }
    } else if (StartsWith(what, "sync ") && !in_flush) {
      in_flush = true;
      marks.push_back({"flush (fsync of temporaries)", event.when});
    } else if (StartsWith(what, "replace ") && !in_commit) {
      in_commit = true;
      marks.push_back({"commit (renames, folder sync)", event.when});
    } else if ((StartsWith(what, "remove ") || StartsWith(what, "create ")) && in_commit &&
               !in_tail) {
      in_tail = true;
      marks.push_back({"removals and stamp", event.when});
    } else if (what == "status 3") {
      done = event.when;
    }
  }

  std::vector<std::pair<std::string, double>> phases;
  // Without a "status 3", as when an install stops early, time runs to the last event; an empty
  // log gives a total of 0.
  const Clock::time_point end =
      done ? *done : (log.events.empty() ? start : log.events.back().when);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // Each span ends where the next begins, so they add up to the total: marks at 0, 2 and 3
    // seconds with the end at 10 give 2, 1 and 7.
    const Clock::time_point to = i + 1 < marks.size() ? marks[i + 1].second : end;
    phases.push_back({marks[i].first, Seconds(marks[i].second, to)});
  }
  phases.push_back({"total", Seconds(start, end)});
  return phases;
}

}  // namespace bench
