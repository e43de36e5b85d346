#pragma once

// The player's texts as the engine asks for them: by index. The table that
// holds them, read from the program's resource, belongs to the user interface
// (ui/message_table.h); payload/ and install/ see only this seam.

namespace patcher {

// Indices of the twelve user-interface texts.
enum MessageId : int {
  MsgUnpacking = 0,
  MsgInstalling = 1,
  MsgCancel = 2,
  MsgDone = 3,
  MsgClose = 4,
  MsgDamaged = 5,
  MsgUnknownError = 6,
  MsgWriteError = 7,
  MsgWrongEdition = 8,
  MsgAlreadyInstalled = 9,
  MsgNewerInstalled = 10,
  MsgChooseFolder = 11,
};

inline constexpr int kMessageCount = 12;

// Where the engine reads a text to show or to carry in a MessageFailure. The
// message table implements it; a text stays valid as long as the table does.
class MessageTexts {
 public:
  virtual ~MessageTexts() = default;

  // The text at `id`, never null.
  virtual const char16_t* Text(MessageId id) const = 0;
};

}  // namespace patcher
