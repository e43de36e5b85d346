/*
 * Builds the benchmark's plan from a fixed table of archives, whole files and removals, then
 * shrinks or grows it by one factor. Each archive row is copied, scaled and appended in table
 * order, while the old entries' mean size, the fractions and the removal lists stay as written.
 * Nothing here touches the disk or draws random numbers, so the same scale gives the same plan.
 */
#include "bench/game_plan.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

int ScaleCount(int count, double scale) {
  if (count == 0) return 0;
  return std::max(1, static_cast<int>(std::lround(count * scale)));
}

// Zero becomes 1 here, unlike in ScaleCount, so a caller that must keep a zero size has to test
// for it first.
std::size_t ScaleSize(std::size_t size, double scale) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(size * scale)));
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace

GamePlan MakeGamePlan(double scale) {
  GamePlan plan;
  plan.whole_files = {{"gf.exe", ScaleSize(2600 * kKiB, scale)},
                      {"bin\\render.dll", ScaleSize(1400 * kKiB, scale)}};

  // path, folder, extension, old entries, old mean size, stored, upper case,
  // kind, new entries, new bytes, replaced, excluded
  const ArchivePlan archives[] = {
      {"data\\textures.zip", "textures", ".dds", 4200, 40 * kKiB, 0.7, true, ContentKind::kPixels,
       1832, 13 * kMiB, 0.55, 1920},
      {"data\\meshes.zip", "meshes", ".nif", 3000, 26 * kKiB, 0.0, false, ContentKind::kRecords,
       1100, 10 * kMiB, 0.6, 600},
      {"data\\sounds.zip", "sound", ".ogg", 1500, 50 * kKiB, 1.0, true, ContentKind::kCompressed,
       300, 800 * kKiB, 0.5, 200},
      {"data\\scripts.zip", "scripts", ".lua", 2500, 6 * kKiB, 0.0, false, ContentKind::kText, 640,
       4 * kMiB, 0.7, 900},
      {"data\\interface.zip", "ui", ".xml", 1800, 12 * kKiB, 0.3, true, ContentKind::kText, 150,
       2 * kMiB, 0.8, 40},
      {"data\\levels.zip", "levels", ".lvl", 400, 120 * kKiB, 0.0, false, ContentKind::kRecords, 60,
       6 * kMiB, 0.9, 0},
      {"data\\fonts.zip", "fonts", ".fnt", 100, 30 * kKiB, 0.5, false, ContentKind::kPixels, 0, 0,
       0, 25},
      {"data\\shaders.zip", "shaders", ".fx", 600, 8 * kKiB, 0.0, false, ContentKind::kText, 8,
       300 * kKiB, 0.5, 0},
  };
  for (ArchivePlan archive : archives) {
    archive.old_entries = ScaleCount(archive.old_entries, scale);
    archive.new_entries = ScaleCount(archive.new_entries, scale);
    archive.new_bytes = archive.new_entries == 0 ? 0 : ScaleSize(archive.new_bytes, scale);
    // Caps the exclusions at half the old entries. At scale 0.01 the fonts archive has 1 old entry
    // and 1 excluded name, and 1 / 2 brings the latter down to 0.
    archive.excluded = std::min(ScaleCount(archive.excluded, scale), archive.old_entries / 2);
    plan.archives.push_back(archive);
  }

  plan.removals = {"data\\shaders.cache", "bin\\physics_old.dll", "readme_1_1.txt",
                   "data\\logs\\last.log"};
  // The log file is left out, so the patch also lists a removal for a file the game does not have.
  plan.existing_removals = {"data\\shaders.cache", "bin\\physics_old.dll", "readme_1_1.txt"};
  return plan;
}

}  // namespace bench
