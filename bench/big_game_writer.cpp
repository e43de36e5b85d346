/*
 * Builds a synthetic old game and the patch contents that go with it. The total size is split into
 * archives, each archive gets a seed of its own, and the zips are then written in parallel, each
 * thread filling one result slot. Every archive also yields an edit, kept in memory for the caller
 * and written as list files and new entries under the edits folder. Once the threads are done, the
 * results are gathered in archive order, so thread timing does not affect the outcome.
 */
#include "bench/big_game_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/content.h"
#include "bench/maker_tools.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Asset sizes from 3/4 MiB to 5/4 MiB, 1 MiB on average.
std::size_t AssetSize(Random& random) { return 3 * kMiB / 4 + random.Below(kMiB / 2 + 1); }

// Adding 100000 and cutting the first digit pads the number with zeros: index 42 becomes 100042
// and then "00042". This gives distinct names for indexes below 100000.
std::string AssetName(int archive, int index) {
  return "assets" + std::to_string(archive) + "/asset_" + std::to_string(100000 + index).substr(1) +
         ".pak";
}

struct ArchiveResult {
  patchpack::ArchiveEdit edit;
  std::uint64_t bytes = 0;
  int entries = 0;
};

// Uses only its own generator and its own paths, so calls for different `k` can run at the same
// time. Any zip error throws.
ArchiveResult WriteArchive(int k, std::uint64_t mib, int deflated_one_in, std::uint64_t seed,
                           const fs::path& game_dir, const fs::path& edit_dir) {
  Random random(seed);
  ArchiveResult result;
  result.edit.path = "data\\assets_" + std::to_string(k) + ".zip";
  const fs::path path = game_dir / "data" / ("assets_" + std::to_string(k) + ".zip");
  fs::create_directories(path.parent_path());

  zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::vector<std::string> names;
  std::uint64_t written = 0;
  const std::uint64_t target = mib * kMiB;
  while (written < target) {
    const int index = static_cast<int>(names.size());
    // With one in 8, the entries at indexes 7, 15, 23 and so on are deflated.
    const bool deflated = deflated_one_in > 0 && index % deflated_one_in == deflated_one_in - 1;
    // The last entry is cut to what is left, so the entry bytes add up to exactly `target`; that
    // entry can be far smaller than the usual 3/4 MiB.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(AssetSize(random), target - written));
    // Deflated entries hold vertex records (they shrink to about a third);
    // stored ones bytes that are already compressed.
    const std::string bytes =
        MakeContent(deflated ? ContentKind::kRecords : ContentKind::kCompressed, size, random);
    names.push_back(AssetName(k, index));
    zip_fileinfo info{};
    // A packed MS-DOS time in which only the minute varies, drawn from the seed. Taking the time
    // from the clock would make the archive differ from run to run.
    info.dosDate = (41u << 25) | (3u << 21) | (9u << 16) | (10u << 11) | (random.Below(60) << 5);
    if (zipOpenNewFileInZip(zip, names.back().c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            deflated ? Z_DEFLATED : 0, deflated ? 1 : 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      throw std::runtime_error("cannot write " + path.string());
    }
    written += size;
  }
  // Closing writes the zip's central directory, so the file size is measured only after this.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
  result.bytes = fs::file_size(path);
  result.entries = static_cast<int>(names.size());

  // The edit: one stored entry replaced, one entry added, one dropped, picked
  // from the archive's middle.
  const std::size_t middle = names.size() / 2;
  // With 10 entries the middle is 5 and the dropped one 6. With one or two entries the minimum
  // falls back on the middle itself; both indexes are then equal, and nothing is dropped further
  // down.
  std::size_t replaced = middle, dropped = std::min(middle + 1, names.size() - 1);
  if (names[replaced].empty() || replaced % deflated_one_in == 0) replaced = middle;
  const std::string new_name = "assets" + std::to_string(k) + "/asset_new.pak";
  std::string drop_list, add_list;
  // A replacement is an addition under an existing name, so both new entries are made alike. The
  // bytes go to disk before the entry is moved into the edit.
  for (const std::string& name : {names[replaced], new_name}) {
    patchpack::NewEntry entry{name, MakeContent(ContentKind::kCompressed, kMiB, random)};
    WriteFile(edit_dir / "new" / name, entry.bytes);
    add_list += name + "\n";
    result.edit.new_entries.push_back(std::move(entry));
  }
  // The peer tools have to delete the old entry before adding its replacement, so its name is in
  // drop.lst. In the edit it appears only among the new entries; `excluded_names` holds just the
  // entry that goes for good.
  drop_list += names[replaced] + "\n";
  if (dropped != replaced) {
    result.edit.excluded_names.push_back(names[dropped]);
    drop_list += names[dropped] + "\n";
  }
  WriteFile(edit_dir / "drop.lst", drop_list);
  WriteFile(edit_dir / "add.lst", add_list);
  return result;
}

}  // namespace

GeneratedGame WriteBigGame(const BigGamePlan& plan, std::uint64_t seed, const std::string& game_dir,
                           const std::string& edits_dir) {
  if (plan.total_mib == 0 || plan.archive_mib == 0) throw std::runtime_error("empty plan");
  const fs::path game(game_dir), edits(edits_dir);
  Random random(seed);
  // The two files that mark a game folder, and the version stamp.
  WriteGameMarkers(game, "MZ" + MakeContent(ContentKind::kCompressed, 64 * 1024, random));

  std::vector<std::uint64_t> sizes;
  // A total of 2500 MiB with at most 1024 per archive gives 1024, 1024 and 452.
  for (std::uint64_t left = plan.total_mib; left > 0;) {
    sizes.push_back(std::min(left, plan.archive_mib));
    left -= sizes.back();
  }
  // All seeds are drawn here, before any thread starts, because the shared generator is not
  // synchronised and the order of draws decides the contents. The marker file has already drawn
  // from it, so a change to that file's size changes every archive.
  std::vector<std::uint64_t> seeds;
  for (std::size_t k = 0; k < sizes.size(); ++k) seeds.push_back(random.Next());
  std::vector<ArchiveResult> results(sizes.size());
  // `results` has its full size already, so each thread writes its own element and nothing moves.
  // The gathering loop below needs every archive to be finished.
  RunOnThreads(sizes.size(), [&](std::size_t k) {
    results[k] = WriteArchive(static_cast<int>(k), sizes[k], plan.deflated_one_in, seeds[k], game,
                              edits / std::to_string(k));
  });
  GeneratedGame generated;
  generated.contents.version = 12;
  for (ArchiveResult& result : results) {
    generated.old_archive_bytes += result.bytes;
    generated.old_entries += static_cast<std::uint64_t>(result.entries);
    generated.contents.archives.push_back(std::move(result.edit));
  }
  return generated;
}

}  // namespace bench
