// make_bench_game --out DIR [--seed N] [--scale S]
//
// Writes the benchmark's data set into DIR: game/ (the old game folder),
// edits/ (the same archive edits as inputs for zip and 7-Zip), payload.bin
// (the patch, written like the real one) and info.txt (its key figures, one
// "key value" a line).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/game_plan.h"
#include "bench/game_writer.h"
#include "bench/maker_tools.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

struct Options {
  std::string out;
  std::uint64_t seed = 1;
  double scale = 1.0;
};

// The callback returns false for an option it does not know. Only --out is required; the others
// keep their defaults.
Options ParseOptions(int argc, char** argv) {
  Options options;
  bench::ParseOptionPairs(argc, argv, [&](const std::string& arg, const char* value) {
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--seed") {
      options.seed = bench::ParseCount(value);
    } else if (arg == "--scale") {
      // Text that is no number parses as 0, which the check after the parsing rejects.
      options.scale = std::strtod(value, nullptr);
    } else {
      return false;
    }
    return true;
  });
  // The negated comparison refuses NaN too, which a test for scale <= 0 would let through.
  if (options.out.empty() || !(options.scale > 0)) {
    throw std::runtime_error("usage: make_bench_game --out DIR [--seed N] [--scale S]");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunGenerator("make_bench_game", [&] {
    const Options options = ParseOptions(argc, argv);
    namespace fs = std::filesystem;
    const fs::path out(options.out);
    bench::FreshFolder(out);

    const bench::GamePlan plan = bench::MakeGamePlan(options.scale);
    std::fprintf(stderr, "make_bench_game: writing the game folder\n");
    // The returned contents stay in memory and are used twice, for the payload and then for the
    // counts in info.txt, so they must stay intact until that is written.
    const bench::GeneratedGame game =
        bench::WriteGame(plan, options.seed, (out / "game").string(), (out / "edits").string());

    patchpack::EnvelopeOptions envelope;
    int last_percent = -1;
    envelope.progress = [&](std::uint64_t done, std::uint64_t total) {
      // A total of zero counts as finished, which also avoids dividing by zero.
      const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
      // Prints only when the tens change: after 12 was printed, 19 is silent and 20 prints. Since
      // -1 / 10 is 0 in C++, nothing is printed below 10%.
      if (percent / 10 != last_percent / 10) std::fprintf(stderr, "  %d%%\n", percent);
      last_percent = percent;
    };
    const bench::WrittenPatch patch =
        bench::WritePatch(out, game.contents, envelope, "make_bench_game");

    const bench::EditCounts edits = bench::CountEdits(game.contents);
    std::ofstream info(out / "info.txt");
    // Each key after the first brings the newline that ends the line before it, so an added figure
    // must start with one too.
    info << "seed " << options.seed << "\nscale " << options.scale << "\ncontainer_bytes "
         << patch.container_bytes << "\npayload_bytes " << patch.payload_bytes << "\nwhole_files "
         << game.contents.files.size() << "\narchives " << game.contents.archives.size()
         << "\nnew_entries " << edits.new_entries << "\nexcluded_names " << edits.excluded_names
         << "\nremovals " << game.contents.removals.size() << "\nold_archive_bytes "
         << game.old_archive_bytes << "\nold_entries " << game.old_entries << "\n";
    // The cast matches %llu on platforms where std::uint64_t is a different type, such as unsigned
    // long on 64-bit Linux.
    std::fprintf(
        stderr,
        "make_bench_game: container %zu bytes, payload %zu bytes, old archives %llu bytes\n",
        patch.container_bytes, patch.payload_bytes,
        static_cast<unsigned long long>(game.old_archive_bytes));
  });
}
