// make_big_game --out DIR [--seed N] [--mib N] [--archive-mib N]
//
// Writes the game-scale benchmark's data into DIR: game/ (the old game
// folder: archives of ~1 MiB assets, N MiB of them in all, 1024 by default,
// in archives of at most --archive-mib, 1024 by default), edits/ (the same
// archive edits as inputs for zip and 7-Zip), payload.bin (the patch: in each
// archive one entry replaced, one added, one dropped) and info.txt (its key
// figures, one "key value" a line).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/big_game_writer.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

struct Options {
  std::string out;
  std::uint64_t seed = 1;
  bench::BigGamePlan plan;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
    const char* value = argv[++i];
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--mib") {
      options.plan.total_mib = std::strtoull(value, nullptr, 10);
    } else if (arg == "--archive-mib") {
      options.plan.archive_mib = std::strtoull(value, nullptr, 10);
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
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
  try {
    const Options options = ParseOptions(argc, argv);
    namespace fs = std::filesystem;
    const fs::path out(options.out);
    fs::remove_all(out);
    fs::create_directories(out);

    std::fprintf(stderr, "make_big_game: writing %llu MiB of archives\n",
                 static_cast<unsigned long long>(options.plan.total_mib));
    const bench::BigGame game = bench::WriteBigGame(
        options.plan, options.seed, (out / "game").string(), (out / "edits").string());
    const std::vector<std::uint8_t> container = patchpack::BuildContainer(game.contents);
    const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container);
    std::ofstream(out / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()),
               static_cast<std::streamsize>(payload.size()));

    std::uint64_t new_entries = 0, excluded = 0;
    for (const patchpack::ArchiveEdit& archive : game.contents.archives) {
      new_entries += archive.new_entries.size();
      excluded += archive.excluded_names.size();
    }
    std::ofstream info(out / "info.txt");
    info << "seed " << options.seed << "\nmib " << options.plan.total_mib << "\ncontainer_bytes "
         << container.size() << "\npayload_bytes " << payload.size() << "\narchives "
         << game.contents.archives.size() << "\nnew_entries " << new_entries << "\nexcluded_names "
         << excluded << "\nold_archive_bytes " << game.old_archive_bytes << "\nold_entries "
         << game.old_entries << "\n";
    std::fprintf(stderr, "make_big_game: old archives %llu bytes, payload %zu bytes\n",
                 static_cast<unsigned long long>(game.old_archive_bytes), payload.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_big_game: %s\n", error.what());
    return 1;
  }
}
