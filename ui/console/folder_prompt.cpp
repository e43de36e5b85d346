/*
 * Runs one round of the folder prompt: title, seed, answer line, then the path rules and, for a
 * Windows path, the mapping into the Wine prefix. Cancelling, an unusable answer and an unmappable
 * path all come back as an empty string, so the caller cannot tell them apart.
 */
#include "ui/console/folder_prompt.h"

#include <algorithm>
#include <optional>

#include <unistd.h>

#include "ui/console/console_lines.h"
#include "ui/console/dos_devices.h"
#include "ui/text_encoding.h"

namespace patcher {

namespace {

std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.c_str());
}

// The seed as one line: a line break inside it would end the "seed:" line
// early and be taken for the next one.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string CutSeed(const std::string& a_paths) { return a_paths.substr(0, a_paths.find('?')); }

std::string ApplyFolderAnswerRules(const std::string& answer) {
  const bool windows = IsDrivePath(answer);
  // In a host path a backslash is an ordinary file name character, so it separates only when the
  // answer has a drive or share.
  const auto is_separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  std::string folder = answer;
  if (!folder.empty() && is_separator(folder.back())) folder.pop_back();
  // "/games/" becomes "/games" and passes, while "C:\" becomes "C:", has no separator left and is
  // refused, as is "/".
  if (std::none_of(folder.begin(), folder.end(), is_separator)) return std::string();
  return folder;
}

std::string AskForGameFolder(std::FILE* out, std::FILE* in, const MessageTable& messages,
                             const std::string& seed, const std::string& wine_prefix) {
  WriteTaggedLine(out, "choose", messages.Text(MsgChooseFolder));
  // The registry seed is Windows-1251 and needs converting; the current directory is printed in
  // the bytes the system gives.
  WriteTaggedLine(out, "seed", OneLine(seed.empty() ? CurrentDirectory() : Cp1251ToUtf8(seed)));
  const std::optional<std::string> answer = ReadAnswerLine(in);
  if (!answer) return std::string();
  const std::string folder = ApplyFolderAnswerRules(*answer);
  if (folder.empty() || !IsDrivePath(folder)) return folder;
  return MapWindowsPath(wine_prefix, folder).value_or(std::string());
}

}  // namespace patcher
