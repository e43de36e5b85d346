// make_folders_game --out DIR --case deep|many [--depth N] [--name-length N]
//                   [--tops N] [--per-top N]
//
// Writes the folders benchmark's data into DIR: game/ (the old game folder:
// marker files, version stamp 11), payload.bin and info.txt (its key
// figures, one "key value" a line). Cases:
//
//   deep  one whole file N folders deep (default 2,100, folders named
//         "d", or "dd..." of --name-length letters), then an archive that is no archive: every
//         folder of the chain is made, the install fails (at the host's longest path, or at the
//         archive), and the rollback removes them all again, innermost first
//   many  one small whole file in each of tops x per-top new folders
//         (default 200 x 100: 20,000 folders two deep, and the 200 holding
//         them), an install that succeeds
//
// What it measures is the cost per folder: the bytes are a few per file.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/maker_tools.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string out;
  std::string kind;
  std::uint64_t depth = 2100;
  std::uint64_t name_length = 1;
  std::uint64_t tops = 200;
  std::uint64_t per_top = 100;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  bench::ParseOptionPairs(argc, argv, [&](const std::string& arg, const char* value) {
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--case") {
      options.kind = value;
    } else if (arg == "--depth") {
      options.depth = bench::ParseCount(value);
    } else if (arg == "--name-length") {
      options.name_length = bench::ParseCount(value);
    } else if (arg == "--tops") {
      options.tops = bench::ParseCount(value);
    } else if (arg == "--per-top") {
      options.per_top = bench::ParseCount(value);
    } else {
      return false;
    }
    return true;
  });
  if (options.out.empty() || (options.kind != "deep" && options.kind != "many")) {
    throw std::runtime_error(
        "usage: make_folders_game --out DIR --case deep|many [--depth N] [--name-length N] "
        "[--tops N] [--per-top N]");
  }
  return options;
}

// The chain "d\d\...\d\deep.txt", `depth` folders deep, and then an archive
// the rebuild cannot open: the install fails after the chain is made.
void AddDeep(const Options& options, const fs::path& game, patchpack::PatchContents& contents) {
  std::string path;
  const std::string name(options.name_length == 0 ? 1 : options.name_length, 'd');
  for (std::uint64_t i = 0; i < options.depth; ++i) path += name + "\\";
  contents.files.push_back(patchpack::WholeFile{path + "deep.txt", "deep\r\n", nullptr});
  bench::WriteFile(game / "data" / "broken.zip", "not an archive");
  patchpack::ArchiveEdit edit;
  edit.path = "data\\broken.zip";
  edit.new_entries.push_back(patchpack::NewEntry{"a.txt", "a", nullptr});
  contents.archives.push_back(std::move(edit));
}

// "maps\t000\f000\map.txt" and on: one file in each new folder.
void AddMany(const Options& options, patchpack::PatchContents& contents) {
  for (std::uint64_t top = 0; top < options.tops; ++top) {
    for (std::uint64_t folder = 0; folder < options.per_top; ++folder) {
      const std::string path =
          "maps\\t" + std::to_string(top) + "\\f" + std::to_string(folder) + "\\map.txt";
      contents.files.push_back(patchpack::WholeFile{path, path + "\r\n", nullptr});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunGenerator("make_folders_game", [&] {
    const Options options = ParseOptions(argc, argv);
    const fs::path out(options.out);
    bench::FreshFolder(out);
    const fs::path game = out / "game";
    bench::WriteGameMarkers(game, "MZ game");

    patchpack::PatchContents contents;
    contents.version = 12;
    if (options.kind == "deep") {
      AddDeep(options, game, contents);
    } else {
      AddMany(options, contents);
    }
    const bench::WrittenPatch patch = bench::WritePatch(out, contents);
    const std::uint64_t folders =
        options.kind == "deep" ? options.depth : 1 + options.tops + options.tops * options.per_top;
    std::ofstream info(out / "info.txt");
    info << "case " << options.kind << "\nfolders " << folders << "\nfiles "
         << contents.files.size() << "\ncontainer_bytes " << patch.container_bytes
         << "\npayload_bytes " << patch.payload_bytes << "\n";
  });
}
