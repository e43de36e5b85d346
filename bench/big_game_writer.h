#pragma once

// The game-scale benchmark's data: a few large archives of ~1 MiB assets,
// mostly stored already-compressed bytes and some deflated, and a patch that
// touches a handful of entries in each (replaces one, adds one, drops one).

#include <cstdint>
#include <string>

#include "bench/maker_tools.h"

namespace bench {

struct BigGamePlan {
  std::uint64_t total_mib = 1024;    // of old entry bytes, over all archives
  std::uint64_t archive_mib = 1024;  // at most, per archive
  int deflated_one_in = 8;           // every Nth old entry is deflated
};

// Writes the old game into `game_dir` (gf.exe, data/game.ini, curver.txt with
// version 11, data/assets_K.zip) and, per archive K, `edits_dir`/K/drop.lst,
// add.lst and new/ for the peer tools (as WriteGame does). Deterministic for
// a seed; archives are written on parallel threads.
GeneratedGame WriteBigGame(const BigGamePlan& plan, std::uint64_t seed, const std::string& game_dir,
                           const std::string& edits_dir);

}  // namespace bench
