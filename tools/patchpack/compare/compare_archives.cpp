/*
 * Says how two files differ: entry by entry when both open as zip archives, and in a single line
 * otherwise. CompareDifferingFiles opens both and hands them to ArchiveComparer, which lists their
 * entries, pairs them by lower-cased name, and compares the names and then the uncompressed bytes
 * of each pair. Findings are appended as text to the differences of the caller's CompareReport,
 * each starting with the name of the file it is about. The order of the entries is compared only
 * among those whose names lower-case alike.
 */
#include "tools/patchpack/compare/compare_archives.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/zip_reader.h"
#include "tools/patchpack/compare/compare_names.h"

namespace patchpack {

namespace {

// Each lower-cased name with the entries that have it, in central-directory
// order (an archive may hold several whose names lower-case alike).
using EntriesByKey = std::map<std::string, std::vector<const ZipEntryInfo*>>;

EntriesByKey ByKey(const std::vector<ZipEntryInfo>& entries) {
  EntriesByKey by_key;
  for (const ZipEntryInfo& entry : entries) by_key[LowerCased(entry.name)].push_back(&entry);
  return by_key;
}

// Empty for equal sizes, so that the caller can append it as it is; 10 and 12 give " (10 bytes
// against 12)".
std::string Sizes(std::uint64_t game, std::uint64_t expected) {
  if (game == expected) return "";
  return " (" + std::to_string(game) + " bytes against " + std::to_string(expected) + ")";
}

std::string Quoted(const ZipEntryInfo& entry) {
  return "'" + ShownEntryName(entry.name, entry.flags) + "'";
}

// Fills `block` from the open entry; the count read (less than `capacity`
// only at the entry's end), or -1 when the entry cannot be read.
int FillBlock(ZipReader& zip, char* block, unsigned capacity) {
  // One read may return less than was asked for, so reading goes on until the block is full or a
  // read returns 0, the entry's end. Without this, two equal entries read in different portions
  // would look different.
  unsigned filled = 0;
  while (filled < capacity) {
    const int got = zip.ReadOpenEntry(block + filled, capacity - filled);
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<unsigned>(got);
  }
  return static_cast<int>(filled);
}

// The two unreadable cases are kept apart so that the report can name the file at fault.
enum class EntryBytes { kEqual, kDifferent, kGameUnreadable, kExpectedUnreadable };

// Compares the uncompressed bytes in blocks, so that no entry is held whole;
// equal entries are read to their ends, which checks their CRC-32s.
EntryBytes CompareEntryBytes(ZipReader& game_zip, const ZipEntryInfo& game, ZipReader& new_zip,
                             const ZipEntryInfo& expected) {
  // Sizes and CRC-32s from the entry lists settle most differences without decompressing anything.
  if (game.uncompressed_size != expected.uncompressed_size || game.crc != expected.crc) {
    return EntryBytes::kDifferent;
  }
  // The expected side is opened and read first, so when both sides fail at the same step, the
  // expected file is the one named.
  if (!new_zip.OpenEntry(expected)) return EntryBytes::kExpectedUnreadable;
  if (!game_zip.OpenEntry(game)) return EntryBytes::kGameUnreadable;
  constexpr unsigned kBlock = 1u << 16;
  std::vector<char> game_block(kBlock), new_block(kBlock);
  while (true) {
    const int new_got = FillBlock(new_zip, new_block.data(), kBlock);
    if (new_got < 0) return EntryBytes::kExpectedUnreadable;
    const int game_got = FillBlock(game_zip, game_block.data(), kBlock);
    if (game_got < 0) return EntryBytes::kGameUnreadable;
    // The counts are compared first, so memcmp only sees bytes that were filled in both blocks.
    if (game_got != new_got ||
        std::memcmp(game_block.data(), new_block.data(), static_cast<std::size_t>(new_got)) != 0) {
      return EntryBytes::kDifferent;
    }
    // The counts are equal here, so a short block is the end of both entries. An entry of exactly
    // 65536 bytes takes a second round, in which both sides read 0 bytes and count as equal.
    if (new_got < static_cast<int>(kBlock)) return EntryBytes::kEqual;
  }
}

class ArchiveComparer {
 public:
  ArchiveComparer(const ComparedFile& game, const ComparedFile& expected, CompareReport& report)
      : game_name_(HostName(game.host)), expected_name_(HostName(expected.host)), report_(report) {}

  // Stops at the first central directory that cannot be read, since a partial list would make
  // entries look missing. The maps point into the two vectors, which therefore live until the loop
  // ends.
  void Run(ZipReader& game_zip, ZipReader& new_zip) {
    std::vector<ZipEntryInfo> game_entries, new_entries;
    if (!game_zip.ListEntries(&game_entries)) {
      return Differs(game_name_, "its central directory cannot be read to its end");
    }
    if (!new_zip.ListEntries(&new_entries)) {
      return Differs(expected_name_, "its central directory cannot be read to its end");
    }
    const EntriesByKey game_by_key = ByKey(game_entries), new_by_key = ByKey(new_entries);
    // The union of both sides' names, sorted, so that an entry found on one side only is visited
    // too and the report's order does not depend on the archives' order.
    std::set<std::string> keys;
    for (const auto& [key, entries] : game_by_key) keys.insert(key);
    for (const auto& [key, entries] : new_by_key) keys.insert(key);
    // Stands in for a name one side lacks, so that both lists can be bound by reference without a
    // copy.
    static const std::vector<const ZipEntryInfo*> kNone;
    for (const std::string& key : keys) {
      const auto game_it = game_by_key.find(key);
      const auto new_it = new_by_key.find(key);
      const auto& game_list = game_it == game_by_key.end() ? kNone : game_it->second;
      const auto& new_list = new_it == new_by_key.end() ? kNone : new_it->second;
      // Entries with the same key are paired by position: with one in the game's archive and three
      // in the expected one, the first two are compared and the other two are reported as lacking.
      for (std::size_t i = 0; i < game_list.size() || i < new_list.size(); ++i) {
        if (i >= game_list.size()) {
          Differs(game_name_, "lacks the entry " + Quoted(*new_list[i]) + " of " + expected_name_);
        } else if (i >= new_list.size()) {
          Differs(game_name_, "has the entry " + Quoted(*game_list[i]) + ", which " +
                                  expected_name_ + " lacks");
        } else {
          ComparePair(game_zip, *game_list[i], new_zip, *new_list[i]);
        }
      }
    }
  }

 private:
  void ComparePair(ZipReader& game_zip, const ZipEntryInfo& game, ZipReader& new_zip,
                   const ZipEntryInfo& expected) {
    // A damaged name does not end the comparison: the bytes are still compared, so one pair can
    // yield two lines.
    if (!SameNameUpToCase(expected.name, expected.flags, game.name)) {
      Differs(game_name_, "the entry " + Quoted(expected) + " of " + expected_name_ +
                              " is named '" + EscapedName(game.name) +
                              "' here: its UTF-8 name was lower-cased as Windows-1251 text, "
                              "which damages it");
    }
    switch (CompareEntryBytes(game_zip, game, new_zip, expected)) {
      case EntryBytes::kEqual:
        break;
      case EntryBytes::kDifferent:
        Differs(game_name_, "the entry " + Quoted(game) + " differs from that of " +
                                expected_name_ +
                                Sizes(game.uncompressed_size, expected.uncompressed_size));
        break;
      case EntryBytes::kGameUnreadable:
        Differs(game_name_,
                "the entry " + Quoted(game) +
                    " cannot be read: its data is damaged or its CRC-32 does not match");
        break;
      case EntryBytes::kExpectedUnreadable:
        Differs(expected_name_, "the entry " + Quoted(expected) +
                                    " cannot be read: its data is damaged or its CRC-32 does not "
                                    "match");
        break;
    }
  }

  void Differs(const std::string& where, const std::string& how) {
    report_.differences.push_back(where + ": " + how);
  }

  const std::string game_name_, expected_name_;
  CompareReport& report_;
};

}  // namespace

// Meant for files already known to differ: when neither opens as a zip archive, they are reported
// as different without their bytes being compared.
void CompareDifferingFiles(const ComparedFile& game, const ComparedFile& expected,
                           CompareReport& report) {
  const std::string game_name = HostName(game.host), expected_name = HostName(expected.host);
  const std::unique_ptr<ZipReader> game_zip = ZipReader::Open(game.host);
  const std::unique_ptr<ZipReader> new_zip = ZipReader::Open(expected.host);
  if (!game_zip && !new_zip) {
    report.differences.push_back(game_name + ": differs from " + expected_name +
                                 Sizes(game.size, expected.size));
  } else if (!game_zip) {
    report.differences.push_back(game_name + ": is not a zip archive, but " + expected_name +
                                 " is");
  } else if (!new_zip) {
    report.differences.push_back(game_name + ": is a zip archive, but " + expected_name +
                                 " is not");
  } else {
    ArchiveComparer(game, expected, report).Run(*game_zip, *new_zip);
  }
}

}  // namespace patchpack
