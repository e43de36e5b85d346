#include "tools/patchpack/authoring/archive_diff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "install/path_rules.h"
#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/container_size.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/rebuilt_entry_names.h"
#include "tools/patchpack/authoring/record_sources.h"
#include "tools/patchpack/authoring/zip_reader.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

// The rebuild reads old names into a 257-byte buffer.
constexpr std::size_t kMaxOldNameBytes = 256;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

ArchiveDiff Whole(const std::string& why) {
  ArchiveDiff diff;
  diff.why_whole = why;
  return diff;
}

// Why the rebuild could not carry this old entry over unchanged, or "".
std::string WhyNotCopyable(const ZipEntryInfo& entry) {
  if (entry.method != 0 && entry.method != 8) {
    return "uses compression method " + std::to_string(entry.method) +
           ", which the rebuild cannot copy";
  }
  if (entry.flags & kEncryptedFlag) return "is encrypted, which the rebuild would not keep";
  if (entry.name.size() > kMaxOldNameBytes) return "has a name over 256 bytes";
  if (entry.compressed_size >= 0xFFFFFFFFu || entry.uncompressed_size >= 0xFFFFFFFFu) {
    return "needs 64-bit sizes";
  }
  return "";
}

enum class EntryComparison { kEqual, kDifferent, kNewUnreadable };

// Reads NEW's entry through, in blocks, to be sure it can be sent, and
// compares it with OLD's entry when there is one; an OLD entry that cannot
// be read counts as different.
EntryComparison CompareEntries(ZipReader& new_zip, const ZipEntryInfo& new_entry,
                               ZipReader* old_zip, const ZipEntryInfo* old_entry) {
  constexpr unsigned kBlock = 1u << 16;
  std::vector<char> new_block(kBlock), old_block(kBlock);
  if (!new_zip.OpenEntry(new_entry)) return EntryComparison::kNewUnreadable;
  bool same = old_zip != nullptr && old_zip->OpenEntry(*old_entry);
  std::size_t old_have = 0, old_used = 0;  // old bytes read ahead
  while (true) {
    const int got = new_zip.ReadOpenEntry(new_block.data(), kBlock);
    if (got < 0) return EntryComparison::kNewUnreadable;
    if (got == 0) break;
    std::size_t matched = 0;
    while (same && matched < static_cast<std::size_t>(got)) {
      if (old_used == old_have) {
        const int old_got = old_zip->ReadOpenEntry(old_block.data(), kBlock);
        if (old_got <= 0) {
          same = false;
          break;
        }
        old_have = static_cast<std::size_t>(old_got);
        old_used = 0;
      }
      const std::size_t n = std::min(old_have - old_used, got - matched);
      same = std::memcmp(old_block.data() + old_used, new_block.data() + matched, n) == 0;
      old_used += n;
      matched += n;
    }
  }
  // OLD must end where NEW does, its CRC-32 checked.
  same = same && old_used == old_have && old_zip->ReadOpenEntry(old_block.data(), 1) == 0;
  return same ? EntryComparison::kEqual : EntryComparison::kDifferent;
}

// Names that are probably a mistake, though the patch can carry them.
void NameWarnings(const char* what, const ZipEntryInfo& entry,
                  const std::vector<ExcludePattern>& junk, const std::string& where,
                  Diagnostics& diagnostics) {
  const std::string shown = Shown(entry.name);
  if (const int pattern = MatchingExcludeAlongPath(junk, shown); pattern >= 0) {
    diagnostics.Warning(where, 0,
                        std::string(what) + " entry '" + shown + "' matches '" +
                            junk[pattern].text +
                            "', a file that should not ship to players; make the archive "
                            "without it");
  }
  if (const std::string warning = NameWarning(what, entry); !warning.empty()) {
    diagnostics.Warning(where, 0, warning);
  }
}

}  // namespace

ArchiveDiff DiffArchive(const fs::path& old_file, const fs::path& new_file,
                        const std::string& stored_path, Diagnostics& diagnostics,
                        const std::vector<ExcludePattern>& junk) {
  const std::unique_ptr<ZipReader> old_zip = ZipReader::Open(old_file);
  const std::unique_ptr<ZipReader> new_zip = ZipReader::Open(new_file);
  if (!old_zip && !new_zip) return Whole("");
  if (!old_zip) return Whole("it becomes a zip archive in NEW");
  if (!new_zip) return Whole("it is a zip archive in OLD only");

  std::vector<ZipEntryInfo> old_entries, new_entries;
  if (!old_zip->ListEntries(&old_entries)) return Whole("OLD's central directory is damaged");
  if (!new_zip->ListEntries(&new_entries)) return Whole("NEW's central directory is damaged");
  for (const ZipEntryInfo& entry : old_entries) {
    const std::string why = WhyNotCopyable(entry);
    if (!why.empty()) return Whole("OLD's entry '" + Shown(entry.name) + "' " + why);
  }

  std::map<std::string, std::vector<const ZipEntryInfo*>> old_by_key;
  for (const ZipEntryInfo& entry : old_entries) old_by_key[RebuiltName(entry)].push_back(&entry);

  const std::string where = HostName(new_file);
  ArchiveDiff diff;
  diff.kind = ArchiveDiffKind::kEdit;
  diff.edit.path = stored_path;
  std::map<std::string, const ZipEntryInfo*> new_by_key;
  // Old entries the rebuild keeps whose names the game would not find.
  std::vector<std::string> kept_warnings;
  bool refused = false;
  for (const ZipEntryInfo& entry : new_entries) {
    const std::string key = RebuiltName(entry);
    const auto [seen, fresh] = new_by_key.emplace(key, &entry);
    if (!fresh) {
      diagnostics.Error(where, 0,
                        "entries '" + Shown(seen->second->name) + "' and '" + Shown(entry.name) +
                            "' have the same lower-cased name; the patched archive could not "
                            "tell them apart");
      refused = true;
      continue;
    }
    const auto old = old_by_key.find(key);
    // Several old entries that lower-case alike are all replaced by the new one.
    const ZipEntryInfo* old_entry =
        old != old_by_key.end() && old->second.size() == 1 ? old->second.front() : nullptr;
    // The entry the rebuild finds under this name: what a delta starts from.
    const ZipEntryInfo* base_entry = old_entry;
    if (old_entry &&
        (old_entry->crc != entry.crc || old_entry->uncompressed_size != entry.uncompressed_size)) {
      old_entry = nullptr;
    }
    const EntryComparison comparison =
        CompareEntries(*new_zip, entry, old_entry ? old_zip.get() : nullptr, old_entry);
    if (comparison == EntryComparison::kNewUnreadable) {
      return Whole("NEW's entry '" + Shown(entry.name) + "' cannot be read");
    }
    if (comparison == EntryComparison::kEqual) {
      if (std::string warning = NameWarning("kept", *old_entry); !warning.empty()) {
        kept_warnings.push_back(std::move(warning));
      }
      continue;
    }
    const char* what = old == old_by_key.end() ? "added" : "changed";
    if (NameKind(entry) == patcher::EntryNameKind::kFlaggedUtf8) {
      diagnostics.Error(where, 0,
                        std::string(what) + " entry '" + entry.name +
                            "' has a UTF-8 name; the rebuild stores names as Windows-1251 "
                            "bytes, so it would read differently");
      refused = true;
      continue;
    }
    if (!patcher::IsSafeEntryName(key)) {
      diagnostics.Error(
          where, 0, std::string(what) + " entry '" + Shown(entry.name) + "' " + kUnsafeEntryName);
      refused = true;
      continue;
    }
    NameWarnings(what, entry, junk, where, diagnostics);
    // Written under the name the rebuild gives every entry it keeps, so that
    // it replaces the old entry and a later patch finds it.
    if (key != entry.name) ++diff.lowered_entries;
    NewEntry added{key, "", ZipEntrySource(new_file, entry)};
    if (base_entry) added.base = ZipEntrySource(old_file, *base_entry);
    diff.edit.new_entries.push_back(std::move(added));
  }
  if (refused) {
    diff.kind = ArchiveDiffKind::kRefused;
    diff.edit.new_entries.clear();
    diff.lowered_entries = 0;
    return diff;
  }
  for (const auto& [key, entries] : old_by_key) {
    if (new_by_key.count(key) == 0) diff.edit.excluded_names.push_back(key);
  }
  if (diff.edit.new_entries.empty() && diff.edit.excluded_names.empty()) {
    diff.kind = ArchiveDiffKind::kUnchanged;
    return diff;
  }
  // Only a rebuilt archive has kept entries; one left alone keeps its names.
  for (const std::string& warning : kept_warnings) diagnostics.Warning(where, 0, warning);
  return diff;
}

}  // namespace patchpack
