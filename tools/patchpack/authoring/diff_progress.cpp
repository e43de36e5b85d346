/*
 * Feeds two meters that take turns: the end of the scan destroys the first and creates the second,
 * so no scan count may follow it.
 */
#include "tools/patchpack/authoring/diff_progress.h"

namespace patchpack {

DiffProgressMeters::DiffProgressMeters() : scanning_(new ProgressMeter("scanning")) {
  scanning_->SetUnit("items");
  // Each hook captures this, so the object must stay where it was built.
  hooks_.scanned = [this](std::uint64_t items) {
    scanning_->Update(items, ProgressMeter::kUnknownTotal);
  };
  hooks_.scanning_done = [this](std::uint64_t items) {
    scanning_->Finish(items, ProgressMeter::kUnknownTotal);
    scanning_.reset();
    // Its clock starts when comparing does.
    comparing_.reset(new ProgressMeter("comparing"));
  };
  hooks_.compared = [this](std::uint64_t done, std::uint64_t total) {
    // Null before the scan ends and after the comparison does; calls then do nothing.
    if (comparing_) comparing_->Update(done, total);
  };
  hooks_.comparing_done = [this](std::uint64_t total) {
    if (comparing_) comparing_->Finish(total);
    comparing_.reset();
  };
}

}  // namespace patchpack
