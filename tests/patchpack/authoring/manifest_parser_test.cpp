/*
 * Checks ParseManifest by its two results: the Manifest it returns and the Diagnostics it fills
 * in. Lines turns the diagnostics and Describe turns the manifest into plain text, so a case is a
 * manifest beside the text expected of it, and a failure prints both in readable form. One table
 * holds manifests that must parse without a message, another holds broken ones with their exact
 * errors. A last test checks both results together, for a manifest in which one bad line stands
 * between good ones.
 */
#include "tools/patchpack/authoring/manifest_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace patchpack {
namespace {

// Formats the diagnostics in the order they were reported, so that comparing the result with a
// list checks wording, order and count at once.
std::vector<std::string> Lines(const Diagnostics& diagnostics) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : diagnostics.Items()) {
    lines.push_back(FormatDiagnostic(diagnostic));
  }
  return lines;
}

// The parsed manifest as one line per record, to compare whole manifests.
std::string Describe(const Manifest& manifest) {
  // The number after each @ is the line the parser stored with the record, so a wrong line count
  // fails a case just as a wrong name does.
  std::string text = "version " + std::to_string(manifest.version) + " @" +
                     std::to_string(manifest.version_line) + "\n";
  for (const ManifestFile& file : manifest.files) {
    // The delta part appears only when its source is not empty. The brackets show where a name
    // begins and ends, which matters for names with spaces.
    text += "file [" + file.target + "] <- [" + file.source + "]" +
            (file.delta_source.empty() ? "" : " delta [" + file.delta_source + "]") + " @" +
            std::to_string(file.line) + "\n";
  }
  for (const ManifestArchive& archive : manifest.archives) {
    text += "archive [" + archive.target + "] @" + std::to_string(archive.line) + "\n";
    // Additions and drops are kept in separate lists, so the additions print before the drops
    // whatever their order in the manifest; only the line numbers would tell. Files, archives and
    // removals are grouped in the same way.
    for (const ManifestEntry& entry : archive.adds) {
      text += "  add [" + entry.name + "] <- [" + entry.source + "]" +
              (entry.delta_source.empty() ? "" : " delta [" + entry.delta_source + "]") + " @" +
              std::to_string(entry.line) + "\n";
    }
    for (const ManifestDrop& drop : archive.drops) {
      text += "  drop [" + drop.name + "] @" + std::to_string(drop.line) + "\n";
    }
  }
  for (const ManifestRemoval& removal : manifest.removals) {
    text += "remove [" + removal.target + "] @" + std::to_string(removal.line) + "\n";
  }
  return text;
}

// parsed is the text Describe must give for the manifest in text; name only labels a failure.
struct GoodCase {
  const char* name;
  std::string text;
  std::string parsed;
};

TEST(ManifestParserTest, ReadsWellFormedManifests) {
  const GoodCase cases[] = {
      {"every record",
       "version 12\n"
       "file gf.exe <- build/gf.exe\n"
       "archive data/textures.zip\n"
       "  add icons/sword.dds <- art/sword.dds\n"
       "  drop icons/old.dds\n"
       "remove data/obsolete.dat\n",
       "version 12 @1\n"
       "file [gf.exe] <- [build/gf.exe] @2\n"
       "archive [data/textures.zip] @3\n"
       "  add [icons/sword.dds] <- [art/sword.dds] @4\n"
       "  drop [icons/old.dds] @5\n"
       "remove [data/obsolete.dat] @6\n"},
      {"comments, blank lines and tabs",
       "# patch 12\n"
       "\n"
       "version\t-7   # negative versions are allowed\n"
       "archive a.zip\n"
       "\n"
       "  # the new sword\n"
       "\tadd s <- s.bin\n"
       "drop old\n",  // indentation is for the reader only
       "version -7 @3\n"
       "archive [a.zip] @4\n"
       "  add [s] <- [s.bin] @7\n"
       "  drop [old] @8\n"},
      {"quotes",
       "version 1\n"
       "file \"my docs/read me.txt\" <- \"src/a \"\"b\"\".txt\"\n"
       "file \"<-\" <- \"#x\"\n"
       "remove a#b\n",
       "version 1 @1\n"
       "file [my docs/read me.txt] <- [src/a \"b\".txt] @2\n"
       "file [<-] <- [#x] @3\n"
       "remove [a#b] @4\n"},
      {"byte-order mark, CR LF and no final line break",
       "\xEF\xBB\xBFversion 2147483647\r\nremove x\r\nremove y",
       "version 2147483647 @1\n"
       "remove [x] @2\n"
       "remove [y] @3\n"},
      {"the smallest version", "version -2147483648\n", "version -2147483648 @1\n"},
      {"deltas from old sources",
       "version 4\n"
       "file gf.exe <- new/gf.exe delta old/gf.exe\n"
       "file \"delta\" <- delta delta \"old delta\"\n"
       "archive data/a.zip\n"
       "  add e.txt <- new/e.txt delta old/e.txt\n"
       "  add f.txt <- new/f.txt\n",
       "version 4 @1\n"
       "file [gf.exe] <- [new/gf.exe] delta [old/gf.exe] @2\n"
       "file [delta] <- [delta] delta [old delta] @3\n"
       "archive [data/a.zip] @4\n"
       "  add [e.txt] <- [new/e.txt] delta [old/e.txt] @5\n"
       "  add [f.txt] <- [new/f.txt] @6\n"},
      {"an archive with nothing to add or drop", "version 3\narchive a.zip\narchive b.zip\n",
       "version 3 @1\narchive [a.zip] @2\narchive [b.zip] @3\n"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diagnostics;
    const Manifest manifest = ParseManifest(c.text, "m.txt", diagnostics);
    // Compared as a list and not through HasErrors, so that a mere warning also fails the case and
    // its text is printed.
    EXPECT_EQ(Lines(diagnostics), std::vector<std::string>{});
    EXPECT_EQ(Describe(manifest), c.parsed);
  }
}

// errors holds every message expected, in order; text doubles as the label of a failure.
struct BadCase {
  std::string text;
  std::vector<std::string> errors;
};

TEST(ManifestParserTest, ReportsEachSyntaxErrorWithItsLine) {
  // The range cases sit one past each end: 2147483648 and -2147483649 fail where the table above
  // accepts 2147483647 and -2147483648. The longest number does not fit 64 bits either and must
  // still be called out of range, not malformed. A missing version line leaves no line to point
  // at, so that message carries the file name alone. A remove line between an archive and a drop
  // closes the archive, so the drop is refused.
  const BadCase cases[] = {
      {"file a <- b\n", {"m.txt: no 'version' line; a manifest names its version: version N"}},
      {"", {"m.txt: no 'version' line; a manifest names its version: version N"}},
      {"version 1\nversion 2\n", {"m.txt:2: a second 'version' line (the first is on line 1)"}},
      {"version twelve\n", {"m.txt:1: version 'twelve' is not a whole number"}},
      {"version 0x10\n", {"m.txt:1: version '0x10' is not a whole number"}},
      {"version -\n", {"m.txt:1: version '-' is not a whole number"}},
      {"version 2147483648\n",
       {"m.txt:1: version 2147483648 is out of range (-2147483648 to 2147483647)"}},
      {"version -2147483649\n",
       {"m.txt:1: version -2147483649 is out of range (-2147483648 to 2147483647)"}},
      {"version 99999999999999999999999\n",
       {"m.txt:1: version 99999999999999999999999 is out of range (-2147483648 to 2147483647)"}},
      {"version\n", {"m.txt:1: 'version' takes one number: version N"}},
      {"version 1 2\n", {"m.txt:1: 'version' takes one number: version N"}},
      {"version 1\nfile a b\n", {"m.txt:2: 'file' takes TARGET <- SOURCE"}},
      {"version 1\nfile a <-\n", {"m.txt:2: 'file' takes TARGET <- SOURCE"}},
      {"version 1\nfile a <- b c\n", {"m.txt:2: 'file' takes TARGET <- SOURCE"}},
      {"version 1\nfile <- <- b\n", {"m.txt:2: 'file' takes TARGET <- SOURCE"}},
      {"version 1\nfile a <- b delta\n",
       {"m.txt:2: 'delta' takes the old source: delta OLD_SOURCE, the file the players' bytes "
        "are in"}},
      {"version 1\nfile a <- b delta c d\n",
       {"m.txt:2: 'delta' takes one old source: delta OLD_SOURCE"}},
      {"version 1\nfile a <- b delta <-\n",
       {"m.txt:2: 'delta' takes one old source: delta OLD_SOURCE"}},
      // Only the unquoted word introduces the old source.
      {"version 1\nfile a <- b \"delta\" c\n", {"m.txt:2: 'file' takes TARGET <- SOURCE"}},
      {"version 1\narchive a.zip\n  add e <- s delta\n",
       {"m.txt:3: 'delta' takes the old source: delta OLD_SOURCE, the file the players' bytes "
        "are in"}},
      {"version 1\narchive a.zip\n  add e <- s old\n", {"m.txt:3: 'add' takes ENTRY <- SOURCE"}},
      {"version 1\narchive\n", {"m.txt:2: 'archive' takes one path: archive TARGET"}},
      {"version 1\narchive a.zip b.zip\n", {"m.txt:2: 'archive' takes one path: archive TARGET"}},
      {"version 1\nremove\n", {"m.txt:2: 'remove' takes one path: remove TARGET"}},
      {"version 1\narchive a.zip\n  add e\n", {"m.txt:3: 'add' takes ENTRY <- SOURCE"}},
      {"version 1\narchive a.zip\n  drop\n", {"m.txt:3: 'drop' takes one entry name: drop ENTRY"}},
      {"version 1\n  add e <- s\n",
       {"m.txt:2: 'add' must follow an 'archive' line or that archive's other 'add' and 'drop' "
        "lines"}},
      {"version 1\narchive a.zip\nremove x\n  drop e\n",
       {"m.txt:4: 'drop' must follow an 'archive' line or that archive's other 'add' and 'drop' "
        "lines"}},
      {"version 1\nFile a <- b\n",
       {"m.txt:2: unknown keyword 'File'; a line starts with version, file, archive, add, drop or "
        "remove"}},
      {"version 1\n\"file\" a <- b\n",
       {"m.txt:2: unknown keyword 'file'; a line starts with version, file, archive, add, drop or "
        "remove"}},
      {"version 1\nfile \"a b <- c\n", {"m.txt:2: a quoted name has no closing quote"}},
      {"version 1\nfile \"a\"b <- c\n",
       {"m.txt:2: a closing quote must be followed by a space or the end of the line"}},
      {"version 1\nfile a\"b\" <- c\n",
       {"m.txt:2: a quote may only begin a word; put the whole name in quotes"}},
      // Every error of a manifest is reported in one run, the lines after a bad one included.
      {"version x\nfile a\nremove\nfile a <- b\nfrob\n",
       {"m.txt:1: version 'x' is not a whole number", "m.txt:2: 'file' takes TARGET <- SOURCE",
        "m.txt:3: 'remove' takes one path: remove TARGET",
        "m.txt:5: unknown keyword 'frob'; a line starts with version, file, archive, add, drop or "
        "remove"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Diagnostics diagnostics;
    ParseManifest(c.text, "m.txt", diagnostics);
    EXPECT_EQ(Lines(diagnostics), c.errors);
    // The wording alone does not prove the severity: a caller that tests HasErrors must see these
    // as errors too.
    EXPECT_TRUE(diagnostics.HasErrors());
  }
}

TEST(ManifestParserTest, ABrokenLineInsideAnArchiveReportsOnlyItself) {
  Diagnostics diagnostics;
  const Manifest manifest = ParseManifest(
      "version 1\narchive a.zip\n  add \"x <- y\n  add z <- w\n", "m.txt", diagnostics);
  EXPECT_EQ(Lines(diagnostics),
            std::vector<std::string>{"m.txt:3: a quoted name has no closing quote"});
  EXPECT_EQ(Describe(manifest), "version 1 @1\narchive [a.zip] @2\n  add [z] <- [w] @4\n");
}

}  // namespace
}  // namespace patchpack
