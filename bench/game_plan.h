#pragma once

// The shape of the benchmark's game and patch at the real patch's scale:
// 2 whole files, 8 archives with 0 to 1,832 new entries and 0 to 1,920
// excluded names, 4 removals, old archives of thousands of entries and
// hundreds of MB in all.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/content.h"

namespace bench {

struct ArchivePlan {
  std::string path;       // stored path, backslash separated
  std::string folder;     // the entries' folder inside the archive
  std::string extension;  // the entries' extension
  int old_entries = 0;
  std::size_t old_mean_size = 0;  // bytes, before compression
  double stored_fraction = 0;     // of old entries kept uncompressed
  bool upper_case = false;        // old names in mixed case, as older tools wrote them
  ContentKind kind = ContentKind::kText;
  int new_entries = 0;
  std::size_t new_bytes = 0;     // total of the new entries
  double replaced_fraction = 0;  // of new entries that replace an old entry
  int excluded = 0;
};

struct WholeFilePlan {
  std::string path;
  std::size_t size = 0;
};

struct GamePlan {
  std::vector<WholeFilePlan> whole_files;
  std::vector<ArchivePlan> archives;
  std::vector<std::string> removals;           // stored paths
  std::vector<std::string> existing_removals;  // those of them the game has
};

// The plan at `scale` (1.0: the real patch). Counts and sizes scale together;
// a non-zero count stays at least 1.
GamePlan MakeGamePlan(double scale);

}  // namespace bench
