/// \file
/// What came of a send: the one result every sending call of the API answers.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

/// What came of one send. Every sending call answers one of these; none throws.
enum class SendStatus {
  /// The peer's handler has run on the text before the call returned.
  Delivered,
  /// The peer has taken the text, and its handler runs on it once, but had not finished when
  /// the call returned: the peer was itself busy sending, its handler runs long (a dialog, a
  /// nested loop, slow work), or the peer is stopped. A peer that dies before its handler
  /// runs loses the text.
  Accepted,
  /// No peer of that name runs on the display, the window names no peer, or the peer went
  /// away before it answered (its window is gone with whatever it did with the text).
  NoSuchPeer,
  /// The peer did not take the text within the send's bound of 5 seconds (it is stopped or
  /// hung); the text was withdrawn and is never handled, also by a peer that wakes up later.
  /// Or, for a send by name, the search of the display did not end within the same bound (a
  /// client crowds the display with windows); nothing was sent.
  TimedOut,
  /// Not sent, or not taken: the text is empty, longer than 16 MiB, not valid UTF-8 or
  /// holds a NUL; or the peer's queue is full; or the call came from a thread that does not
  /// own the object.
  Refused,
  /// The connection to the desktop is gone, or the object could not be set up (its ok() is
  /// false, and its error() says why); nothing can be sent.
  Disconnected,
};

/// The status's name as written above ("Delivered", "NoSuchPeer", ...), for messages and
/// logs. Never null.
QUORVANE_EXPORT const char* to_string(SendStatus status);

}  // namespace quorvane
