// make_entries_game --out DIR --entries N [--largest B] [--seed N]
//
// Writes the tiny-entries benchmark's data into DIR: game/ (the old game
// folder: marker files, version stamp 11 and data/entries.zip, a small
// archive of 64 text entries), payload.bin (the patch: N new entries of 0 to
// B bytes of script-like text each, 0 bytes with --largest 0, added to that
// archive) and info.txt (its key figures, one "key value" a line). What it
// measures is the cost per entry: nearly all of an install's time goes into
// opening, compressing and recording entries, none into their bytes.
#include <minizip/zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/content.h"
#include "bench/maker_tools.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string out;
  std::uint64_t seed = 1;
  std::uint64_t entries = 0;
  std::uint64_t largest = 256;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool counted = false;
  bench::ParseOptionPairs(argc, argv, [&](const std::string& arg, const char* value) {
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--seed") {
      options.seed = bench::ParseCount(value);
    } else if (arg == "--entries") {
      options.entries = bench::ParseCount(value);
      counted = true;
    } else if (arg == "--largest") {
      options.largest = bench::ParseCount(value);
    } else {
      return false;
    }
    return true;
  });
  if (options.out.empty() || !counted) {
    throw std::runtime_error(
        "usage: make_entries_game --out DIR --entries N [--largest B] [--seed N]");
  }
  return options;
}

// The old archive: a few deflated text entries, none of which the patch
// names, so that the rebuild copies them all after the new ones.
std::uint64_t WriteOldArchive(const fs::path& path, bench::Random& random) {
  fs::create_directories(path.parent_path());
  zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (int i = 0; i < 64; ++i) {
    const std::string name = "old/script_" + std::to_string(i) + ".txt";
    const std::string bytes =
        bench::MakeContent(bench::ContentKind::kText, 1024 + random.Below(4096), random);
    if (zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            6) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
  return fs::file_size(path);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunGenerator("make_entries_game", [&] {
    const Options options = ParseOptions(argc, argv);
    const fs::path out(options.out);
    bench::FreshFolder(out);
    const fs::path game = out / "game";
    bench::Random random(options.seed);
    bench::WriteGameMarkers(
        game, "MZ" + bench::MakeContent(bench::ContentKind::kCompressed, 64 * 1024, random));
    const std::uint64_t old_bytes = WriteOldArchive(game / "data" / "entries.zip", random);

    patchpack::PatchContents contents;
    contents.version = 12;
    patchpack::ArchiveEdit edit;
    edit.path = "data\\entries.zip";
    std::uint64_t entry_bytes = 0;
    for (std::uint64_t i = 0; i < options.entries; ++i) {
      // A hundred entries a folder, as a game's many small scripts and tables lie.
      const std::string name =
          "scripts/f" + std::to_string(i / 100) + "/e" + std::to_string(i) + ".txt";
      const std::size_t size = static_cast<std::size_t>(random.Below(options.largest + 1));
      std::string bytes = bench::MakeContent(bench::ContentKind::kText, size, random);
      bytes.resize(size);
      entry_bytes += size;
      edit.new_entries.push_back(patchpack::NewEntry{name, std::move(bytes), nullptr});
    }
    contents.archives.push_back(std::move(edit));

    const bench::WrittenPatch patch = bench::WritePatch(out, contents, {}, "make_entries_game");
    std::ofstream info(out / "info.txt");
    info << "seed " << options.seed << "\nentries " << options.entries << "\nlargest "
         << options.largest << "\nentry_bytes " << entry_bytes << "\ncontainer_bytes "
         << patch.container_bytes << "\npayload_bytes " << patch.payload_bytes
         << "\nold_archive_bytes " << old_bytes << "\n";
  });
}
