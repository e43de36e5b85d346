#pragma once

// Resource and control ids shared by the code and resources/patcher.rc.

namespace patcher::win32 {

constexpr int kProgressDialogId = 101;
constexpr int kIconGroupId = 102;
constexpr int kMessageTableId = 103;
constexpr int kStatusTextId = 1005;
constexpr int kButtonId = 2;  // IDCANCEL: also what Esc and the close command send

// The dialog's end codes.
constexpr int kEndClosed = 1;  // closed by the user after success
constexpr int kEndFailed = 2;  // ended after a failure or quiet abort

}  // namespace patcher::win32
