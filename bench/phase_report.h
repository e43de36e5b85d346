#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/phase_recorder.h"

namespace bench {

// An install's time cut into phases from its events: payload check and
// decode (up to the "installing" status text), whole files, each archive
// (from its old archive's first open to the next archive's), flush (fsync of
// every temporary), commit (renames and folder syncs), removals and stamp
// (up to the "done" status text). Seconds per phase, in that order, then
// "total".
std::vector<std::pair<std::string, double>> CutIntoPhases(const EventLog& log,
                                                          Clock::time_point start);

}  // namespace bench
