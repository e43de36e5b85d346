#include "tools/patchpack/check/archive_survey.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include <minizip/unzip.h>

#include "install/archive_delta_entry.h"
#include "install/archive_entry_copy.h"
#include "install/archive_exclusion_list.h"
#include "install/archive_extents.h"
#include "install/archive_old_entry.h"
#include "install/archive_pair.h"
#include "install/archive_probe.h"
#include "install/delta_bases.h"
#include "install/entry_name_kind.h"
#include "install/path_rules.h"
#include "payload/failure.h"
#include "tools/patchpack/authoring/rebuilt_entry_names.h"
#include "tools/patchpack/check/delta_base_check.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

// A size the rebuilt archive's 32-bit headers cannot record.
constexpr std::uint64_t kUnrecordableSize = 0xFFFFFFFFu;

// Stands for the write-error text in the checks of the rebuild's pieces,
// which raise it as a message failure; only its identity matters here.
const char16_t kWriteErrorMark[] = u"write error";

// The name the rebuild writes for a kept entry, by the walk's own rule: the
// stored bytes when they are not Windows-1251 text, else lower-cased.
std::string WrittenName(const patcher::OldEntry& entry, patcher::LowerCaseName lower) {
  const patcher::EntryNameKind kind =
      patcher::ClassifyEntryName({entry.name.data(), entry.NameLength()},
                                 static_cast<std::uint16_t>(entry.info.flag), entry.CentralExtra());
  std::vector<char> name(entry.name.begin(), entry.name.begin() + entry.NameLength());
  name.push_back('\0');
  if (!patcher::KeepsStoredName(kind)) lower(name.data());
  return std::string(name.data(), entry.NameLength());
}

// Why the game would not find the kept entry by its name, or "" for a
// Windows-1251 name; the words `diff` uses.
std::string ForeignNameWarning(const patcher::OldEntry& entry) {
  ZipEntryInfo info;
  info.name.assign(entry.name.data(), entry.NameLength());
  info.flags = static_cast<std::uint16_t>(entry.info.flag);
  info.central_extra = std::string(entry.CentralExtra());
  return NameWarning("kept", info);
}

std::string Quoted(const std::string& stored) { return "'" + patcher::Cp1251ToUtf8(stored) + "'"; }

// Why the checks before a kept entry's copy refused it, told from the
// fields they test, in their order.
std::string WhyNotCopied(const unz_file_info64& info, const std::string& name) {
  const std::string entry = "kept entry " + Quoted(name);
  if (info.compression_method != 0 && info.compression_method != 8) {
    return entry + " is compressed with method " + std::to_string(info.compression_method) +
           ", which the rebuild cannot copy (only stored and deflated)";
  }
  if (info.flag & 1) return entry + " is encrypted, which the rebuild cannot copy";
  if (info.compressed_size >= kUnrecordableSize || info.uncompressed_size >= kUnrecordableSize) {
    return entry + " is too large for the rebuilt archive's 32-bit sizes";
  }
  return entry + " is damaged: its local header, or where its bytes lie, does not match the " +
         "archive's directory";
}

// The walk over the old archive's entries, as the rebuild walks them; sets
// `survey.problem` where the rebuild would stop.
void WalkOld(patcher::ArchivePair& archives, const patcher::ArchiveProbe& probe,
             patcher::ReadableFile& old_file, const ArchiveRecord& record,
             patcher::LowerCaseName lower, ArchiveSurvey& survey) {
  std::map<std::string, const SizedName*> deltas;
  for (const SizedName& entry : record.added) {
    if (entry.delta) deltas.emplace(entry.name, &entry);
  }
  // Each delta's base, the first old entry of its name, as the rebuild finds it.
  const auto check_delta_base = [&](const patcher::OldEntry& entry, const std::string& written) {
    const auto found = deltas.find(written);
    if (found == deltas.end()) return;
    const SizedName& delta = *found->second;
    deltas.erase(found);
    const std::string what = "the entry " + Quoted(written);
    patcher::OldEntryData data;
    std::string problem;
    if (!patcher::LocateOldEntryData(archives, entry, probe, &data)) {
      problem = what + " a delta is made from cannot be read as stored or deflated bytes";
    } else if (data.stored) {
      patcher::FileRangeBase base(old_file, data.start, data.size);
      problem = DeltaBaseProblem(&base, data.size, delta, what);
    } else {
      patcher::InflatingBase base(old_file, data.start, data.compressed_size, data.size);
      problem = DeltaBaseProblem(&base, data.size, delta, what);
    }
    if (!problem.empty()) survey.delta_problems.push_back(problem);
  };
  const auto missing_delta_bases = [&] {
    for (const SizedName& entry : record.added) {
      if (deltas.count(entry.name) != 0) {
        survey.delta_problems.push_back(
            DeltaBaseProblem(nullptr, 0, entry, "the entry " + Quoted(entry.name)));
      }
    }
  };
  patcher::ExclusionList exclusions;
  std::set<std::string> added;
  for (const SizedName& entry : record.added) {
    exclusions.Add(entry.name);
    added.insert(entry.name);
  }
  for (const std::string& name : record.excluded) exclusions.Add(name);
  exclusions.Sort();

  std::set<std::string> matched;
  const auto finish = [&] {
    std::set<std::string> listed;
    for (const std::string& name : record.excluded) {
      if (added.count(name) == 0 && matched.count(name) == 0 && listed.insert(name).second) {
        survey.dropped_missing.push_back(name);
      }
    }
  };

  const unzFile old_archive = archives.old_archive();
  if (old_archive == nullptr) {  // an end record alone: no entries
    finish();
    missing_delta_bases();
    return;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(old_archive, &global) != UNZ_OK) {
    survey.problem = "its central directory cannot be read";
    return;
  }
  if (global.number_entry == 0) {
    if (!probe.complete_empty_directory) {
      survey.problem = "its end record is cut short: the archive is damaged, not empty";
      return;
    }
    archives.ClearOldFailure();
    finish();
    missing_delta_bases();
    return;
  }

  patcher::OldEntry entry;
  patcher::EntryExtents extents;
  for (int result = unzGoToFirstFile(old_archive); result != UNZ_END_OF_LIST_OF_FILE;
       result = unzGoToNextFile(old_archive)) {
    if (result != UNZ_OK || !patcher::ReadOldEntry(old_archive, entry) || archives.old_failed()) {
      survey.problem = "its central directory is damaged after " +
                       std::to_string(survey.old_entries) + " entries";
      return;
    }
    ++survey.old_entries;
    const std::string stored(entry.name.data(), entry.NameLength());
    const std::string written = WrittenName(entry, lower);
    if (exclusions.Contains(written.data(), written.size())) {
      ++(added.count(written) != 0 ? survey.replaced : survey.dropped);
      matched.insert(written);
      check_delta_base(entry, written);
      continue;
    }
    ++survey.kept;
    if (written != stored) survey.renamed.push_back({stored, written, ""});
    const std::string warning = ForeignNameWarning(entry);
    if (!warning.empty()) survey.foreign.push_back({stored, written, warning});
    // The checks the copy makes before it reads the entry's bytes.
    try {
      patcher::OpenRetainedEntry(archives, entry, probe, extents, kWriteErrorMark);
      if (unzCloseCurrentFile(old_archive) != UNZ_OK || archives.old_failed()) {
        archives.Raise(patcher::UnknownFailure{});
      }
      if (entry.info.uncompressed_size >= kUnrecordableSize) {
        archives.Raise(patcher::MessageFailure{kWriteErrorMark});
      }
    } catch (const patcher::MessageFailure&) {
      survey.problem = WhyNotCopied(entry.info, stored);
      survey.write_error = true;
      return;
    } catch (const patcher::UnknownFailure&) {
      survey.problem = WhyNotCopied(entry.info, stored);
      return;
    }
  }
  if (archives.old_failed()) {
    survey.problem = "minizip could not read all of its directory";
    return;
  }
  finish();
  missing_delta_bases();
}

}  // namespace

ArchiveSurvey SurveyArchive(const ArchiveRecord& record, DryRunFileSystem& files,
                            GameFolderHost& host, patcher::LowerCaseName lower) {
  ArchiveSurvey survey;
  // The rebuild's order: the old archive is opened and probed, then the new
  // entries are written, then the old ones walked.
  const std::string read_path = files.ReadPath(record.path);
  std::unique_ptr<patcher::ReadableFile> old_file = host.files().OpenForReading(read_path);
  if (old_file == nullptr) {
    switch (host.KindAt(read_path)) {
      case NameKind::kNothing:
        survey.problem = "it does not exist";
        break;
      case NameKind::kFolder:
        survey.problem = "it is a folder";
        break;
      default:
        survey.problem = "it cannot be opened for reading (held by another program?)";
    }
    return survey;
  }
  patcher::ArchiveProbe probe;
  if (!patcher::ProbeArchive(*old_file, &probe)) {
    survey.problem = "it cannot be read";
    return survey;
  }
  // The dry run's table opens what it reads in place of the archive.
  patcher::ArchivePair archives(*files.ZipFileFunctions());
  if (!probe.only_end_record && !archives.OpenOld(record.path.c_str())) {
    survey.problem = "it is not a zip archive the rebuild can read (minizip cannot open it)";
    return survey;
  }
  for (const SizedName& entry : record.added) {
    if (!patcher::IsSafeEntryName(entry.name)) {
      survey.problem =
          "new entry " + Quoted(entry.name) + " would be extracted outside the archive's folder";
      return survey;
    }
  }
  WalkOld(archives, probe, *old_file, record, lower, survey);
  return survey;
}

}  // namespace patchpack
