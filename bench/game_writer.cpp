/*
 * Turns a plan into an old game on disk and, in memory, the patch contents that update it.
 * WriteGame writes the whole files and the files to be removed first, then builds the archives on
 * threads, one task per archive. Each task fills its zip, shuffles the old names, and takes
 * replaced and then excluded entries from that one shuffled list, recording the same edits as
 * files for the peer tools. Random draws decide names, sizes and bytes, so adding, dropping or
 * reordering a draw changes the data a seed gives.
 */
#include "bench/game_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/content.h"
#include "bench/maker_tools.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

std::string HostPath(const std::string& stored) {
  std::string host = stored;
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

std::string Lower(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Names like "textures/Stone_Wall_0012.DDS" (mixed case) or all lower case.
std::string OldName(const ArchivePlan& archive, int index, Random& random) {
  static const char* const kWords[] = {"stone", "wall", "tree",  "door",  "knight", "bridge",
                                       "lamp",  "road", "tower", "cloak", "shield", "marsh"};
  std::string a = kWords[random.Below(12)], b = kWords[random.Below(12)];
  // Index 12 gives 10012 and, with the first digit cut, 0012. The number keeps names with the same
  // two words apart for indexes below 10000.
  std::string number = std::to_string(10000 + index).substr(1);
  std::string extension = archive.extension;
  if (archive.upper_case) {
    a[0] = static_cast<char>(a[0] - 'a' + 'A');
    b[0] = static_cast<char>(b[0] - 'a' + 'A');
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string folder =
      archive.upper_case ? std::string(1, static_cast<char>(archive.folder[0] - 'a' + 'A')) +
                               archive.folder.substr(1)
                         : archive.folder;
  return folder + "/" + a + "_" + b + "_" + number + extension;
}

// Sizes drawn log-uniformly around `mean` (from mean/8 to 4 * mean).
std::size_t EntrySize(std::size_t mean, Random& random) {
  return static_cast<std::size_t>(random.LogUniform(std::max<std::size_t>(mean / 8, 16), mean * 4));
}

struct ArchiveResult {
  patchpack::ArchiveEdit edit;
  std::uint64_t bytes = 0;
};

// Works from its own generator, zip path and edit folder, so calls for different archives share
// nothing they change.
ArchiveResult WriteArchive(const ArchivePlan& plan, std::uint64_t seed, const fs::path& game_dir,
                           const fs::path& edit_dir) {
  Random random(seed);
  ArchiveResult result;
  result.edit.path = plan.path;

  // The old archive: real dates, stored or deflated at the default level.
  std::vector<std::string> old_names;
  const fs::path archive_path = game_dir / HostPath(plan.path);
  fs::create_directories(archive_path.parent_path());
  zipFile zip = zipOpen64(archive_path.string().c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + archive_path.string());
  for (int i = 0; i < plan.old_entries; ++i) {
    const std::string name = OldName(plan, i, random);
    old_names.push_back(name);
    // A draw out of 1000: 0.7 accepts 0 to 699, 0.0 accepts nothing and 1.0 accepts every value.
    const bool stored = static_cast<double>(random.Below(1000)) < plan.stored_fraction * 1000;
    // A stored entry gets already compressed content, the sort that gains little from deflate.
    // Text keeps its kind even when stored.
    const ContentKind kind =
        stored && plan.kind != ContentKind::kText ? ContentKind::kCompressed : plan.kind;
    const std::string bytes = MakeContent(kind, EntrySize(plan.old_mean_size, random), random);
    zip_fileinfo info{};
    // MS-DOS date layout: years since 1980 from bit 25, month from 21, day from 16, hour from 11,
    // minute from 5. Only the minute varies between entries.
    info.dosDate = (39u << 25) | (5u << 21) | (14u << 16) | (12u << 11) | (random.Below(60) << 5);
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            stored ? 0 : Z_DEFLATED, stored ? 0 : 6) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      throw std::runtime_error("cannot write " + archive_path.string());
    }
  }
  // Closing writes the zip's central directory, so the file size is read only afterwards.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close archive");
  result.bytes = fs::file_size(archive_path);

  // Which old entries the patch replaces and which it drops: distinct picks.
  std::vector<int> order(old_names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.Below(i)]);
  // Shared by the two loops below: each pick moves it on, so a replaced entry is never excluded as
  // well.
  std::size_t next_pick = 0;
  std::string drop_list, add_list;

  // New entries: sizes drawn, then scaled to the planned total.
  std::vector<std::size_t> sizes;
  double total = 0;
  for (int i = 0; i < plan.new_entries; ++i) {
    // The minimum of 64 keeps EntrySize's bounds in order: a mean of 3 would give 16 at the bottom
    // and 12 at the top.
    sizes.push_back(
        EntrySize(std::max<std::size_t>(plan.new_bytes / plan.new_entries, 64), random));
    total += static_cast<double>(sizes.back());
  }
  for (int i = 0; i < plan.new_entries; ++i) {
    // Draws of 100 and 300 for 200 planned bytes become 50 and 150. Truncation can leave the sum
    // slightly under the plan.
    const auto size =
        static_cast<std::size_t>(static_cast<double>(sizes[i]) * plan.new_bytes / total);
    std::string name;
    const bool replaces = static_cast<double>(random.Below(1000)) < plan.replaced_fraction * 1000;
    if (replaces && next_pick < order.size()) {
      const std::string& old = old_names[order[next_pick++]];
      // The new entry takes the lower-case name, while the drop list keeps the spelling the old
      // archive holds.
      name = Lower(old);
      drop_list += old + "\n";
    } else {
      name = plan.folder + "/new_" + std::to_string(i) + plan.extension;
    }
    patchpack::NewEntry entry{name, MakeContent(plan.kind, size, random)};
    WriteFile(edit_dir / "new" / name, entry.bytes);
    add_list += name + "\n";
    result.edit.new_entries.push_back(std::move(entry));
  }

  // Excluded names: old entries the patch retires, and a few names the
  // archive never had.
  for (int i = 0; i < plan.excluded; ++i) {
    // Every twentieth name is one the archive lacks: of 40 names, those at i = 19 and 39. The same
    // branch serves when the shuffled picks run out. Such names stay out of drop.lst, as there is
    // no old entry to drop.
    if (i % 20 == 19 || next_pick >= order.size()) {
      result.edit.excluded_names.push_back(plan.folder + "/gone_" + std::to_string(i) + ".tmp");
      continue;
    }
    const std::string& old = old_names[order[next_pick++]];
    result.edit.excluded_names.push_back(Lower(old));
    drop_list += old + "\n";
  }

  WriteFile(edit_dir / "drop.lst", drop_list);
  WriteFile(edit_dir / "add.lst", add_list);
  fs::create_directories(edit_dir / "new");
  return result;
}

std::string ExecutableLike(std::size_t size, Random& random) {
  // Code and tables, some embedded compressed resources.
  std::string bytes;
  while (bytes.size() < size) {
    // One piece in ten is compressed and the rest split evenly, so about 45% are records and 45%
    // text.
    const ContentKind kind = random.Below(10) == 0  ? ContentKind::kCompressed
                             : random.Below(2) == 0 ? ContentKind::kRecords
                                                    : ContentKind::kText;
    bytes += MakeContent(kind, std::min<std::size_t>(64 * 1024, size - bytes.size()), random);
  }
  return bytes;
}

}  // namespace

GeneratedGame WriteGame(const GamePlan& plan, std::uint64_t seed, const std::string& game_dir,
                        const std::string& edits_dir) {
  const fs::path game(game_dir), edits(edits_dir);
  Random random(seed);

  WriteGameSettingsAndStamp(game);

  GeneratedGame generated;
  generated.contents.version = 12;
  for (const WholeFilePlan& file : plan.whole_files) {
    WriteFile(game / HostPath(file.path), ExecutableLike(file.size, random));  // the old version
    // A second call draws further from the same generator, so the new bytes are not a copy of the
    // old ones.
    generated.contents.files.push_back({file.path, ExecutableLike(file.size, random)});
  }
  for (const std::string& removal : plan.existing_removals) {
    WriteFile(game / HostPath(removal), MakeContent(ContentKind::kRecords, 300 * 1024, random));
  }
  generated.contents.removals = plan.removals;

  std::vector<std::uint64_t> seeds;
  // Drawn before the threads start: tasks sharing this generator would get values in an order set
  // by scheduling.
  for (std::size_t k = 0; k < plan.archives.size(); ++k) seeds.push_back(random.Next());
  // Sized up front so that each task assigns its own element and the vector never reallocates
  // meanwhile.
  std::vector<ArchiveResult> results(plan.archives.size());
  RunOnThreads(plan.archives.size(), [&](std::size_t k) {
    results[k] = WriteArchive(plan.archives[k], seeds[k], game, edits / std::to_string(k));
  });
  // Needs every task to be done. Going by index keeps archive record k matched to edits/k,
  // whatever order the tasks finished in.
  for (std::size_t k = 0; k < results.size(); ++k) {
    generated.old_archive_bytes += results[k].bytes;
    generated.old_entries += static_cast<std::uint64_t>(plan.archives[k].old_entries);
    generated.contents.archives.push_back(std::move(results[k].edit));
  }
  return generated;
}

}  // namespace bench
