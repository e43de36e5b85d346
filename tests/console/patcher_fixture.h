#pragma once

// Fixtures of the Linux program's end-to-end tests: the built patcher stub
// wrapped with a payload, a small game folder and the patch for it, and the
// dialog lines the program prints.

#include <map>
#include <string>
#include <vector>

#include "tests/console/program_run.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "ui/message_table.h"

namespace patcher::testing {

// The patcher as built, carrying no payload.
std::string PatcherStub();

// Writes the stub carrying `payload` to `path`, executable.
void WriteWrappedPatcher(const std::string& path, const std::vector<std::uint8_t>& payload);

// The line the console prints for a text: "TAG: TEXT".
std::string Line(const std::string& tag, MessageId id);

// The lines of a run that installs without a question.
std::vector<std::string> SuccessLines();

// A game folder at `root`: both markers, the stamp, readme.txt, retired.txt
// and data/pack.zip holding keep.txt, Old.TXT and gone.txt.
void WriteSmallGame(const std::string& root, const std::string& stamp = "11\r\nonline");

// Version 12 for the small game: readme.txt replaced, a Cyrillic file in a
// new folder, added.txt into pack.zip, gone.txt out of it, retired.txt
// removed.
patchpack::PatchContents SmallPatch();

// Checks (with gtest) that `root` holds the small game with SmallPatch
// installed over `stamp_edition`.
void ExpectSmallPatchInstalled(const std::string& root, const std::string& edition = "online");

// The files under `root` (folders left out) and the SHA-1 of each: what a
// rolled-back install must leave as it was. Folders made for new files may
// stay behind, as they do on Windows.
std::map<std::string, std::string> FileDigests(const std::string& root);

// A run of `program` in `folder` whose environment holds only HOME, PATH and,
// when not empty, WINEPREFIX.
ProgramRun PatcherRun(const std::string& program, const std::string& folder,
                      const std::string& home, const std::string& wine_prefix,
                      const std::string& input = "");

}  // namespace patcher::testing
