// make_big_game --out DIR [--seed N] [--mib N] [--archive-mib N]
//
// Writes the game-scale benchmark's data into DIR: game/ (the old game
// folder: archives of ~1 MiB assets, N MiB of them in all, 1024 by default,
// in archives of at most --archive-mib, 1024 by default), edits/ (the same
// archive edits as inputs for zip and 7-Zip), payload.bin (the patch: in each
// archive one entry replaced, one added, one dropped) and info.txt (its key
// figures, one "key value" a line).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/big_game_writer.h"
#include "bench/maker_tools.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

struct Options {
  std::string out;
  std::uint64_t seed = 1;
  bench::BigGamePlan plan;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  bench::ParseOptionPairs(argc, argv, [&](const std::string& arg, const char* value) {
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--seed") {
      options.seed = bench::ParseCount(value);
    } else if (arg == "--mib") {
      options.plan.total_mib = bench::ParseCount(value);
    } else if (arg == "--archive-mib") {
      options.plan.archive_mib = bench::ParseCount(value);
    } else {
      return false;
    }
    return true;
  });
  // Archives stay below 4 GiB: no zip64 records.
  if (options.out.empty() || options.plan.total_mib == 0 || options.plan.archive_mib == 0 ||
      options.plan.archive_mib > 3072) {
    throw std::runtime_error(
        "usage: make_big_game --out DIR [--seed N] [--mib N] [--archive-mib N (1 to 3072)]");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunGenerator("make_big_game", [&] {
    const Options options = ParseOptions(argc, argv);
    namespace fs = std::filesystem;
    const fs::path out(options.out);
    bench::FreshFolder(out);

    std::fprintf(stderr, "make_big_game: writing %llu MiB of archives\n",
                 static_cast<unsigned long long>(options.plan.total_mib));
    const bench::GeneratedGame game = bench::WriteBigGame(
        options.plan, options.seed, (out / "game").string(), (out / "edits").string());
    const bench::WrittenPatch patch = bench::WritePatch(out, game.contents);

    const bench::EditCounts edits = bench::CountEdits(game.contents);
    std::ofstream info(out / "info.txt");
    info << "seed " << options.seed << "\nmib " << options.plan.total_mib << "\ncontainer_bytes "
         << patch.container_bytes << "\npayload_bytes " << patch.payload_bytes << "\narchives "
         << game.contents.archives.size() << "\nnew_entries " << edits.new_entries
         << "\nexcluded_names " << edits.excluded_names << "\nold_archive_bytes "
         << game.old_archive_bytes << "\nold_entries " << game.old_entries << "\n";
    std::fprintf(stderr, "make_big_game: old archives %llu bytes, payload %zu bytes\n",
                 static_cast<unsigned long long>(game.old_archive_bytes), patch.payload_bytes);
  });
}
