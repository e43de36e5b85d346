#pragma once

#include <cstdint>
#include <string>

#include "bench/game_plan.h"
#include "bench/maker_tools.h"

namespace bench {

// Writes the old game described by `plan` into `game_dir` (marker files,
// version stamp 11, the old archives and files) and returns the patch that
// turns it into the new one. For the peer tools it also writes, per archive
// record k, `edits_dir`/k/drop.lst (the old names, as stored, that the patch
// drops or replaces, one a line), `edits_dir`/k/add.lst (the new entries'
// names in container order) and the new entries as files under
// `edits_dir`/k/new/. Deterministic for a seed.
GeneratedGame WriteGame(const GamePlan& plan, std::uint64_t seed, const std::string& game_dir,
                        const std::string& edits_dir);

}  // namespace bench
