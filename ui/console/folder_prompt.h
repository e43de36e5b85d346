#pragma once

// The console's folder picker: "choose: TEXT" with the picker's title, then
// "seed: FOLDER" with the folder the picker would open at, then one answer
// line. The answer is a host path or a Windows path of the Wine prefix; an
// empty line or the end of input cancels.

#include <cstdio>
#include <string>

#include "ui/message_table.h"

namespace patcher {

// The picker's seed from "aPaths": the text before its first '?'.
std::string CutSeed(const std::string& a_paths);

// The picker's rules on a chosen path: one trailing separator is removed, and
// a path with no separator left is no folder (empty). Separators are '/' and,
// in a Windows path (IsDrivePath), '\' as well.
std::string ApplyFolderAnswerRules(const std::string& answer);

// Shows the prompt seeded with `seed` (narrow Windows-1251 text; empty seeds
// with the current directory) and returns the chosen folder as a host path,
// or empty when the user cancelled or the answer is no usable folder.
std::string AskForGameFolder(std::FILE* out, std::FILE* in, const MessageTable& messages,
                             const std::string& seed, const std::string& wine_prefix);

}  // namespace patcher
