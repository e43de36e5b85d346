#include "install/version_stamp.h"

#include <limits>

#include "install/commit_list.h"
#include "payload/failure.h"

namespace patcher {

namespace {

// The classic locale's whitespace.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpace(const std::string& text, std::size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

}  // namespace

VersionStamp ParseVersionStamp(const std::string& text) {
  VersionStamp stamp;
  std::size_t i = SkipSpace(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return stamp;

  // Every digit is consumed even past the range; the magnitude saturates just
  // above what a negative number may reach.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit + 1;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return stamp;  // out of range: the extraction fails and the word is not read
  }
  stamp.installed_version = static_cast<std::int32_t>(value);

  const std::size_t begin = SkipSpace(text, i);
  std::size_t end = begin;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  stamp.edition = text.substr(begin, end - begin);
  return stamp;
}

VersionStamp ReadVersionStamp(FileSystem& files) {
  std::string text;
  if (!files.ReadFile(kVersionStampPath, kVersionStampMaxSize, &text)) return VersionStamp{};
  return ParseVersionStamp(text);
}

bool IsAcceptedEdition(const std::string& edition) {
  return edition.empty() || edition == "online";
}

void CheckVersionStamp(Dialog& dialog, const MessageTable& messages, const VersionStamp& stamp,
                       std::int32_t patch_version) {
  if (!IsAcceptedEdition(stamp.edition)) {
    throw MessageFailure{messages.Text(MsgWrongEdition)};
  }
  if (stamp.installed_version == patch_version) {
    if (!dialog.AskYesNo(messages.Text(MsgAlreadyInstalled))) throw QuietAbort{};
  } else if (stamp.installed_version > patch_version) {
    if (!dialog.AskYesNo(messages.Text(MsgNewerInstalled))) throw QuietAbort{};
  }
}

std::string VersionStampText(std::int32_t patch_version, const std::string& edition) {
  return std::to_string(patch_version) + "\r\n" + edition;
}

StampWrite WriteVersionStamp(FileSystem& files, std::int32_t patch_version,
                             const std::string& edition) {
  const std::string text = VersionStampText(patch_version, edition);
  // Written beside the stamp and put in its place in one step, like the
  // patch's own files: a crash or a full disk leaves the old stamp whole
  // rather than an empty or cut one that would lose the edition word.
  const std::string temporary = TemporaryPath(kVersionStampPath);
  try {
    std::unique_ptr<WritableFile> file = files.CreateFile(temporary);
    if (!file) return StampWrite::kNotWritten;
    bool written = file->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    written = file->Close() && written;
    if (written && files.SyncFile(temporary)) {
      if (files.ReplaceFile(temporary, kVersionStampPath)) {
        files.SyncFolders();
        return StampWrite::kWritten;
      }
      files.RemoveTemporary(temporary);
      return StampWrite::kNotReplaced;
    }
  } catch (...) {
    files.RemoveTemporary(temporary);
    throw;
  }
  files.RemoveTemporary(temporary);
  return StampWrite::kNotWritten;
}

}  // namespace patcher
