#pragma once

#include <string>
#include <string_view>

namespace patcher {

// Whether a path named by the container stays inside the game folder: a
// relative path of one or more plain components separated by single
// backslashes. Both programs apply the same rule to the same bytes, so a
// container means the same on Windows and on Linux. A component is refused
// when it is
//   - empty (a leading, doubled or trailing backslash: rooted paths, UNC
//     paths and "\\?\" forms all start with one), "." or "..";
//   - ending in a dot or a space (Windows strips those, so the name would
//     not be the one checked);
//   - holding a control character (bytes 1-31, and 0x98, which Windows-1251
//     leaves undefined) or one of  < > : " / | ? *  — the colon rules out
//     drive letters, drive-relative "X:y" and alternate data streams; the
//     forward slash is a folder separator on both systems and would let a
//     "plain" component hide "..";
//   - a device name: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$ or
//     CONOUT$ in any case, alone or before an extension ("nul.txt",
//     "COM1 .log").
bool IsConfinedPath(const std::string& path);

// IsConfinedPath, for a path the install also writes: besides, its name may
// not end in the temporaries' suffix nor in the suffix the commit keeps old
// files under (in any case), or one target's temporary or old file would be
// another's target.
bool IsConfinedTarget(const std::string& path);

// Whether a new archive entry's name keeps a file extracted from the archive
// inside the folder it is extracted to: not empty, not rooted (a leading '/'
// or '\'), no drive prefix ("C:"), and no ".." component between '/' or '\'
// separators. Other names are written as they stand.
bool IsSafeEntryName(std::string_view name);

// Raise UnknownFailure unless the path passes the test above.
void CheckConfinedPath(const std::string& path);
void CheckConfinedTarget(const std::string& path);

}  // namespace patcher
