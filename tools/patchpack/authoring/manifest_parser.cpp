/*
 * Turns the text of a manifest into records, one line at a time, reporting a bad line and going on
 * with the next. ParseManifest cuts the text into numbered lines, Parser::Line splits each into
 * words and acts on the first, and Finish makes the check that needs the whole text. The only
 * state carried between lines is whether an archive block is open and whether a version line was
 * seen. A line that fails its shape check adds no record, so a manifest with errors is incomplete
 * and the diagnostics must be consulted.
 */
#include "tools/patchpack/authoring/manifest_parser.h"

#include <algorithm>

#include "tools/patchpack/authoring/manifest_tokens.h"
#include "tools/patchpack/authoring/version_number.h"

namespace patchpack {

namespace {

// Quoting turns the arrow into an ordinary word, so a file that is really named `<-` can still be
// written as "<-".
bool IsArrow(const ManifestWord& word) { return !word.quoted && word.text == "<-"; }

// "TARGET <- SOURCE" after the keyword.
bool IsMapping(const std::vector<ManifestWord>& words) {
  // The keyword counts as a word: `file a.txt <- b.txt` has four, with the arrow at index 2.
  return words.size() == 4 && !IsArrow(words[1]) && IsArrow(words[2]) && !IsArrow(words[3]);
}

bool IsDeltaWord(const ManifestWord& word) { return !word.quoted && word.text == "delta"; }

// "TARGET <- SOURCE" or "TARGET <- SOURCE delta OLD_SOURCE" after the
// keyword: "" and the old source (or "") set, else the error.
std::string Mapping(const std::vector<ManifestWord>& words, const char* usage,
                    std::string* delta_source) {
  delta_source->clear();
  // IsMapping wants exactly four words, so a longer line is tested by its first four. A shorter
  // line stays short and is refused there.
  const std::vector<ManifestWord> head(words.begin(),
                                       words.begin() + std::min<std::size_t>(words.size(), 4));
  if (!IsMapping(head)) return usage;
  if (words.size() == 4) return "";
  if (!IsDeltaWord(words[4])) return usage;
  if (words.size() == 5) {
    return "'delta' takes the old source: delta OLD_SOURCE, the file the players' bytes are "
           "in";
  }
  // Lines of four and five words have returned above, so words[5] exists here. `file a <- b delta
  // c` has six words, with the old source last.
  if (words.size() > 6 || IsArrow(words[5]))
    return "'delta' takes one old source: delta OLD_SOURCE";
  *delta_source = words[5].text;
  return "";
}

bool IsSingle(const std::vector<ManifestWord>& words) {
  return words.size() == 2 && !IsArrow(words[1]);
}

class Parser {
 public:
  Parser(const std::string& file_name, Diagnostics& diagnostics)
      : file_name_(file_name), diagnostics_(diagnostics) {}

  void Line(int number, const std::string& text) {
    const ManifestLine line = SplitManifestLine(text);
    if (!line.error.empty()) {
      // The archive block stays open: the entries after a broken line are
      // still that archive's, and reporting them too would only add noise.
      Error(number, line.error);
      return;
    }
    if (line.words.empty()) return;
    const std::vector<ManifestWord>& words = line.words;
    // A quoted first word is never a keyword; it becomes empty and ends in the unknown keyword
    // error.
    const std::string keyword = words[0].quoted ? "" : words[0].text;
    const bool archive_line = keyword == "add" || keyword == "drop";
    // Any other keyword closes the archive block, even an unknown one. Lines without words
    // returned earlier and leave it open.
    if (!archive_line) in_archive_ = false;

    if (keyword == "version") {
      Version(number, words);
    } else if (keyword == "file") {
      std::string delta_source;
      const std::string error = Mapping(words, "'file' takes TARGET <- SOURCE", &delta_source);
      if (!error.empty()) return Error(number, error);
      manifest_.files.push_back({number, words[1].text, words[3].text, delta_source});
    } else if (keyword == "archive") {
      // The block was closed above and stays closed after a malformed archive line, so the adds
      // that follow are reported and do not slip into the previous archive.
      if (!IsSingle(words)) return Error(number, "'archive' takes one path: archive TARGET");
      manifest_.archives.push_back({number, words[1].text, {}, {}});
      in_archive_ = true;
    } else if (keyword == "add" || keyword == "drop") {
      if (!in_archive_) {
        return Error(number, "'" + keyword +
                                 "' must follow an 'archive' line or that archive's other "
                                 "'add' and 'drop' lines");
      }
      // `in_archive_` is set only after an archive was added, so back() has an element.
      ManifestArchive& archive = manifest_.archives.back();
      if (keyword == "add") {
        std::string delta_source;
        const std::string error = Mapping(words, "'add' takes ENTRY <- SOURCE", &delta_source);
        if (!error.empty()) return Error(number, error);
        archive.adds.push_back({number, words[1].text, words[3].text, delta_source});
      } else {
        if (!IsSingle(words)) return Error(number, "'drop' takes one entry name: drop ENTRY");
        archive.drops.push_back({number, words[1].text});
      }
    } else if (keyword == "remove") {
      if (!IsSingle(words)) return Error(number, "'remove' takes one path: remove TARGET");
      manifest_.removals.push_back({number, words[1].text});
    } else {
      Error(number, "unknown keyword '" + words[0].text +
                        "'; a line starts with version, file, archive, add, drop or remove");
    }
  }

  Manifest Finish() {
    // A version line that was present but malformed has been reported already; `version_seen_`
    // keeps it from also being called missing.
    if (manifest_.version_line == 0 && !version_seen_) {
      diagnostics_.Error(file_name_, 0,
                         "no 'version' line; a manifest names its version: version N");
    }
    // Moves the records out, so Finish has to be the last call on a parser.
    return std::move(manifest_);
  }

 private:
  void Version(int number, const std::vector<ManifestWord>& words) {
    if (version_seen_) {
      return Error(number, "a second 'version' line (the first is on line " +
                               std::to_string(first_version_line_) + ")");
    }
    // Set before the number is checked, so a malformed first line still makes the next one a
    // second version line.
    version_seen_ = true;
    first_version_line_ = number;
    if (!IsSingle(words)) return Error(number, "'version' takes one number: version N");
    std::int32_t version = 0;
    const std::string error = ParseVersionNumber(words[1].text, &version);
    if (!error.empty()) return Error(number, error);
    manifest_.version = version;
    manifest_.version_line = number;
  }

  void Error(int number, const std::string& reason) {
    diagnostics_.Error(file_name_, number, reason);
  }

  const std::string& file_name_;
  Diagnostics& diagnostics_;
  Manifest manifest_;
  bool in_archive_ = false;
  bool version_seen_ = false;
  int first_version_line_ = 0;
};

}  // namespace

Manifest ParseManifest(const std::string& text, const std::string& file_name,
                       Diagnostics& diagnostics) {
  Parser parser(file_name, diagnostics);
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first keyword.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int number = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Lines ending in CRLF keep the carriage return after the split at the newline; it must not
    // stick to the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    parser.Line(++number, line);
    start = end + 1;
  }
  return parser.Finish();
}

}  // namespace patchpack
