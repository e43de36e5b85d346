#pragma once

// The three ways an install can fail. They are thrown inside the install
// worker only and caught once, at its top, which shows the matching message
// box and rolls back.

namespace patcher {

// A failure with a text of its own to show (from the message table, or the
// fixed decoder text).
struct MessageFailure {
  const char16_t* text;
};

// A failure shown as the message table's unknown-error text.
struct UnknownFailure {};

// The install stops without any message: the user declined or cancelled.
struct QuietAbort {};

}  // namespace patcher
