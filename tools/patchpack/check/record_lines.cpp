/*
 * Turns the outcome of a dry run into report lines about the game folder. RecordLines first
 * indexes the temporaries created, the refusals and the folders made, then walks the patch's
 * records, asking the host what stands at each path and what the commit could change there. Game
 * files are looked up through ReadPath, so that an aside due to be put back counts as its target.
 * The stamp read near the start supplies the edition word for the stamp line at the end, and the
 * names taken by whole files and archives are remembered to catch a second record for the same
 * file.
 */
#include "tools/patchpack/check/record_lines.h"

#include <map>
#include <memory>
#include <set>

#include "install/commit_list.h"
#include "install/delta_bases.h"
#include "install/path_rules.h"
#include "install/version_stamp.h"
#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/check/archive_survey.h"
#include "tools/patchpack/check/delta_base_check.h"

namespace patchpack {

namespace {

// Said of a step the dry run did not get to, after what the line says of it.
constexpr char kNotReached[] = "; not reached: the install stops before it";

// The markers by which the patcher knows a game folder.
const char* const kMarkers[] = {"gf.exe", "data\\game.ini"};

std::string Quoted(const std::string& stored) { return "'" + Shown(stored) + "'"; }

// Good for one report: its sets fill up as Run goes, so a second Run would refuse the targets of
// the first as duplicates.
class RecordLines {
 public:
  // created_ points at the dry run's own entries, not at copies, so that list must not change
  // while this object is in use.
  RecordLines(const DryRunFacts& facts, CheckReport& report) : facts_(facts), report_(report) {
    for (const DryRunFile& file : facts_.files.created()) created_.emplace(file.path, &file);
    for (const DryRunRefusal& refusal : facts_.files.refusals()) refused_.insert(refusal.path);
    made_.insert(facts_.files.made_folders().begin(), facts_.files.made_folders().end());
  }

  // The order matters beyond the layout: Stamp fills stamp_, which NewStamp reads, and whole files
  // come before archives, so when both name one file it is the archive that is refused.
  void Run() {
    Recovered();
    Markers();
    Stamp();
    for (const std::string& question : facts_.dialog.questions()) report_.Line("ask", question);
    for (const SizedName& file : facts_.records.files) WholeFile(file);
    for (const ArchiveRecord& archive : facts_.records.archives) Archive(archive);
    for (const std::string& path : facts_.records.removals) Removal(path);
    NewStamp();
  }

 private:
  // What stands at `path` as the install finds it: an aside the patcher puts
  // back stands in for its missing target.
  NameKind Kind(const std::string& path) { return facts_.host.KindAt(facts_.files.ReadPath(path)); }

  // What an install stopped during its commit left, which the patcher heals
  // before it reads anything.
  void Recovered() {
    for (const DryRunFileSystem::Recovered& aside : facts_.files.recovered()) {
      report_.Note(Shown(aside.aside) +
                   ": the old file an install stopped during its commit set "
                   "aside; the patcher " +
                   (aside.put_back ? "puts it back as " + Quoted(aside.target) + " first"
                                   : "removes it first, as " + Quoted(aside.target) + " is there"));
    }
  }

  void Markers() {
    for (const char* marker : kMarkers) {
      // Whatever stands at the name is enough, even a folder; an empty place alone draws the
      // warning.
      if (Kind(marker) != NameKind::kNothing) continue;
      report_.Warning(std::string("the folder has no ") + marker +
                      ": the patcher takes a folder for the game's only when it holds gf.exe "
                      "and data\\game.ini (started elsewhere, it looks in the registry or asks)");
    }
  }

  void Stamp() {
    std::string text;
    // A read that fails for whatever reason counts as no stamp: stamp_ then keeps its initial
    // value, both for the edition test below and for NewStamp.
    if (!facts_.host.files().ReadFile(facts_.files.ReadPath(patcher::kVersionStampPath),
                                      patcher::kVersionStampMaxSize, &text)) {
      report_.Line("stamp", "no curver.txt: read as version 0 with no edition word");
    } else {
      stamp_ = patcher::ParseVersionStamp(text);
      report_.Line("stamp", "curver.txt says version " + std::to_string(stamp_.installed_version) +
                                EditionText(stamp_.edition));
    }
    if (!patcher::IsAcceptedEdition(stamp_.edition)) {
      report_.Problem("curver.txt has the edition word " + Quoted(stamp_.edition) +
                      ": the patcher installs only over the word 'online' or none");
    }
  }

  static std::string EditionText(const std::string& edition) {
    return edition.empty() ? " with no edition word" : ", edition " + Quoted(edition);
  }

  // A target the install writes: refused when it would leave the game
  // folder or names a file an earlier record names.
  bool CheckTarget(const std::string& path) {
    // Tested before the key is taken, so that a refused path never enters targets_ and cannot make
    // a later record look like a duplicate.
    if (!patcher::IsConfinedTarget(path)) {
      report_.Problem(Quoted(path) +
                      " is not a path the patcher writes: it leaves the game folder, is not a "
                      "plain Windows name, or ends in the temporaries' suffix");
      return false;
    }
    // Names are compared by the host's key, not by their spelling: two spellings that NameKey maps
    // to one key count as one file.
    const std::string key = facts_.host.files().NameKey(path);
    if (!targets_.insert(key).second) {
      report_.Problem(Quoted(path) + " names a file an earlier record of the patch names");
      return false;
    }
    return true;
  }

  // The folders the dry run made on the way to `path`, outermost first, each
  // said once.
  void FoldersFor(const std::string& path) {
    // Stops at each backslash: data\maps\a.txt gives data, then data\maps, and never the file
    // itself, since no backslash follows it.
    for (std::size_t end = path.find('\\'); end != std::string::npos;
         end = path.find('\\', end + 1)) {
      const std::string folder = path.substr(0, end);
      if (made_.count(folder) != 0 && folders_shown_.insert(folder).second) {
        report_.Line("create", Shown(folder) + "\\");
      }
    }
  }

  // The temporary the dry run created at `path`, with its size; null when
  // none was.
  const DryRunFile* Created(const std::string& path) const {
    const auto found = created_.find(path);
    return found != created_.end() ? found->second : nullptr;
  }

  // Refusals are recorded under the temporary's path, so the target is turned into that first. The
  // set answers whether there is a refusal; the list is walked for the reasons.
  void Refusals(const std::string& target) {
    const std::string temporary = patcher::TemporaryPath(target);
    if (!Refused(temporary)) return;
    for (const DryRunRefusal& refusal : facts_.files.refusals()) {
      if (refusal.path != temporary) continue;
      report_.Problem(Shown(target) + ": its temporary " + Quoted(temporary) +
                      " cannot be created: " + refusal.why);
    }
  }

  // What the commit's preparation would find at `path`.
  void Change(const std::string& path, bool replace) {
    // The two findings are independent: a read-only file that is also not ready gets both the note
    // and the problem.
    const ChangeFinding finding = facts_.host.ProbeChange(facts_.files.ReadPath(path), replace);
    if (finding.read_only) {
      report_.Note(Shown(path) +
                   ": is read-only; the patcher clears the attribute before the commit");
    }
    if (!finding.ready) report_.Problem(Shown(path) + ": " + finding.problem);
  }

  // The write line comes first, then whatever is wrong with the delta's base, the temporary and
  // the commit. These checks also run for a file the dry run never got to. A path that CheckTarget
  // refuses gets that problem and nothing more.
  void WholeFile(const SizedName& file) {
    if (!CheckTarget(file.name)) return;
    FoldersFor(file.name);
    const std::string temporary = patcher::TemporaryPath(file.name);
    std::string how;
    switch (Kind(file.name)) {
      case NameKind::kNothing:
        how = "new";
        break;
      case NameKind::kFile:
        how = "replaces the file";
        break;
      default:
        how = "replaces what stands there";
    }
    // A refused temporary counts as reached too, because the install got as far as trying to
    // create it.
    const bool reached = Created(temporary) != nullptr || Refused(temporary);
    const std::string made = file.delta ? " bytes made by a delta from the old file, " : " bytes, ";
    report_.Line("write", Shown(file.name) + " (" + std::to_string(file.size) + made + how +
                              (reached ? "" : kNotReached) + ")");
    if (file.delta) DeltaBase(file);
    Refusals(file.name);
    Change(file.name, true);
  }

  bool Refused(const std::string& path) const { return refused_.count(path) != 0; }

  // The old file a whole file's delta is made from, read as the install
  // reads it (an aside the patcher would put back in its place).
  void DeltaBase(const SizedName& file) {
    // An old file that is missing, or whose size cannot be read, goes on as a null base of size 0,
    // so that DeltaBaseProblem words these cases as well.
    std::unique_ptr<patcher::ReadableFile> old_file =
        facts_.host.files().OpenForReading(facts_.files.ReadPath(file.name));
    std::uint64_t size = 0;
    std::string problem;
    if (old_file == nullptr || !old_file->Size(&size)) {
      problem = DeltaBaseProblem(nullptr, 0, file, "its old file");
    } else {
      patcher::FileRangeBase base(*old_file, 0, size);
      problem = DeltaBaseProblem(&base, size, file, "its old file");
    }
    if (!problem.empty()) report_.Problem(Shown(file.name) + ": " + problem);
  }

  // Surveys the archive whether or not the dry run opened it, so its problems show even after an
  // earlier failure.
  void Archive(const ArchiveRecord& record) {
    if (!CheckTarget(record.path)) return;
    bool reached = false;
    // Asked before SurveyArchive is handed the same file system object, so that the answer cannot
    // depend on what this survey does with it.
    for (const std::string& opened : facts_.files.opened()) {
      reached = reached || opened == record.path;
    }
    const ArchiveSurvey survey =
        SurveyArchive(record, facts_.files, facts_.host, facts_.lower_case_name);
    std::string line = Shown(record.path) + " (";
    // The replaced, dropped and kept counts need a survey that went through. Without one the line
    // falls back on the record's own numbers and says "to drop", as it is not known how many of
    // those entries the archive holds.
    if (survey.problem.empty()) {
      line += std::to_string(record.added.size()) + " new, " + std::to_string(survey.replaced) +
              " replaced, " + std::to_string(survey.dropped) + " dropped, " +
              std::to_string(survey.kept) + " kept";
    } else {
      line += std::to_string(record.added.size()) + " new, " +
              std::to_string(record.excluded.size()) + " to drop";
    }
    if (const DryRunFile* temporary = Created(patcher::TemporaryPath(record.path))) {
      line += "; " + std::to_string(temporary->bytes) + " bytes";
    }
    if (!reached) line += kNotReached;
    report_.Line("rebuild", line + ")");

    if (!survey.problem.empty()) {
      report_.Problem(Shown(record.path) + ": cannot be rebuilt: " + survey.problem);
    }
    for (const std::string& problem : survey.delta_problems) {
      report_.Problem(Shown(record.path) + ": " + problem);
    }
    MissingDrops(record.path, survey);
    RenamedEntries(record.path, survey);
    for (const KeptEntryNote& foreign : survey.foreign) {
      report_.Warning(Shown(record.path) + ": " + foreign.why);
    }
    Refusals(record.path);
    Change(record.path, true);
  }

  // One warning for the archive, or with --verbose one for each entry.
  void MissingDrops(const std::string& archive, const ArchiveSurvey& survey) {
    const std::vector<std::string>& names = survey.dropped_missing;
    if (names.empty()) return;
    const std::string why = ": the folder may not be the one the patch was made from";
    // A single name is written out here even without --verbose, which leaves at least two for the
    // summary below, where names[0] and names[1] are read.
    if (facts_.options.verbose || names.size() == 1) {
      for (const std::string& name : names) {
        report_.Warning(Shown(archive) + ": the entry " + Quoted(name) +
                        " the patch drops is not in the archive" + why);
      }
      return;
    }
    // Two missing entries are both named in full; from three on, the dots and the hint at
    // --verbose follow the first two.
    report_.Warning(Shown(archive) + ": " + std::to_string(names.size()) +
                    " entries the patch drops are not in the archive (" + Quoted(names[0]) + ", " +
                    Quoted(names[1]) + (names.size() > 2 ? ", ...; --verbose lists them" : "") +
                    ")" + why);
  }

  void RenamedEntries(const std::string& archive, const ArchiveSurvey& survey) {
    if (survey.renamed.empty()) return;
    if (facts_.options.verbose) {
      for (const KeptEntryNote& renamed : survey.renamed) {
        report_.Note(Shown(archive) + ": kept entry " + Quoted(renamed.stored) + " becomes " +
                     Quoted(renamed.written));
      }
      return;
    }
    // Safe to take because an empty list has already returned.
    const KeptEntryNote& first = survey.renamed.front();
    const bool one = survey.renamed.size() == 1;
    report_.Note(Shown(archive) + ": " + std::to_string(survey.renamed.size()) +
                 (one ? " kept entry gets its name" : " kept entries get their names") +
                 " in lower case, as the rebuild writes every kept name (" + Quoted(first.stored) +
                 " becomes " + Quoted(first.written) + (one ? "" : ", ...; --verbose lists them") +
                 ")");
  }

  // Removals have their own rule, IsConfinedPath, in place of CheckTarget, and their names do not
  // go into targets_.
  void Removal(const std::string& path) {
    if (!patcher::IsConfinedPath(path)) {
      report_.Problem(Quoted(path) + " is not a path inside the game folder the patcher removes");
      return;
    }
    // The removals come once the commit has succeeded.
    const std::string reached = facts_.dialog.succeeded() ? "" : kNotReached;
    switch (Kind(path)) {
      case NameKind::kNothing:
        report_.Line("remove", Shown(path) + " (not there: nothing to do" + reached + ")");
        break;
      case NameKind::kFolder:
        report_.Line("remove", Shown(path) + " (a folder: left alone" + reached + ")");
        break;
      default:
        // No bracket is open here, unlike in the cases above, so substr(2) cuts the leading "; "
        // off kNotReached and leaves "(not reached: the install stops before it)".
        report_.Line("remove",
                     Shown(path) + (reached.empty() ? "" : " (" + reached.substr(2) + ")"));
    }
    Change(path, false);
  }

  // The version comes from the patch, but the edition word is the one Stamp found in the folder,
  // so Stamp must have run first.
  void NewStamp() {
    // The stamp is written inside the commit, after every temporary.
    report_.Line("stamp", "curver.txt becomes version " + std::to_string(facts_.records.version) +
                              EditionText(stamp_.edition) +
                              (facts_.files.prepared() ? ""
                                                       : " (not reached: the install stops "
                                                         "before it)"));
    // The stamp is replaced by way of a temporary like the other written files, so it gets the
    // same two checks.
    Change(patcher::kVersionStampPath, true);
    Refusals(patcher::kVersionStampPath);
  }

  const DryRunFacts& facts_;
  CheckReport& report_;
  patcher::VersionStamp stamp_;
  // The NameKey of each target accepted so far, whole files and archives together.
  std::set<std::string> targets_;
  std::set<std::string> folders_shown_;
  // Keyed by the temporary's path, not the target's.
  std::map<std::string, const DryRunFile*> created_;
  std::set<std::string> refused_;
  std::set<std::string> made_;
};

}  // namespace

// The indexes are built at the start of each call, so call this once the dry run is over.
void ReportRecords(const DryRunFacts& facts, CheckReport& report) {
  RecordLines(facts, report).Run();
}

}  // namespace patchpack
