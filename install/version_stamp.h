#pragma once

#include <cstdint>
#include <string>

#include "install/dialog.h"
#include "install/file_system.h"
#include "ui/message_table.h"

namespace patcher {

// The stamp file in the game folder.
inline constexpr char kVersionStampPath[] = "curver.txt";
// A stamp is a number and a word; anything larger is not a stamp and reads
// as a missing one.
inline constexpr std::size_t kVersionStampMaxSize = 64 * 1024;

struct VersionStamp {
  std::int32_t installed_version = 0;
  std::string edition;  // empty when no word follows the number
};

// Parses a stamp's text as the C library's stream extraction of a number and
// then a word does under the classic locale: whitespace is " \t\n\v\f\r"; the
// number is an optional sign and decimal digits and must fit 32 signed bits,
// otherwise the version is 0 and no word is read; the word is the next run of
// non-whitespace, which may start right after the last digit.
VersionStamp ParseVersionStamp(const std::string& text);

// Whether the patcher installs over a folder with this edition word: none,
// or exactly "online".
bool IsAcceptedEdition(const std::string& edition);

// Reads the stamp; a missing or unreadable file reads as version 0 with no
// edition word. Never raises a failure.
VersionStamp ReadVersionStamp(FileSystem& files);

// Returns when the install may go on. A foreign edition word raises
// MessageFailure (wrong edition); otherwise, when the patch is already
// installed or older than the installed version (compared signed), the user
// is asked, and No raises QuietAbort.
void CheckVersionStamp(Dialog& dialog, const MessageTable& messages, const VersionStamp& stamp,
                       std::int32_t patch_version);

// How the stamp write ended.
enum class StampWrite {
  kWritten,
  kNotWritten,   // its temporary could not be created, written or synced
  kNotReplaced,  // the temporary could not replace the stamp
};

// The stamp's text: the version in decimal, CR LF, the edition word. The
// bytes are the same on every platform.
std::string VersionStampText(std::int32_t patch_version, const std::string& edition);

// Rewrites the stamp with VersionStampText. The stamp is replaced whole or not at
// all; when not, its temporary is removed and the old stamp stays as it was.
StampWrite WriteVersionStamp(FileSystem& files, std::int32_t patch_version,
                             const std::string& edition);

}  // namespace patcher
