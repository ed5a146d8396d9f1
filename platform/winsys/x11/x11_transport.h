// Private to the X11 backend: what the files of the set-text transport call of each other. The
// codec (x11_wire.h) turns bytes into messages; these carry the messages over a thread's link.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/winsys/x11/x11_atoms.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_wire.h"

namespace qv::winsys::x11 {

// x11_events.cpp: our messages as xcb carries them, and where each incoming event goes.
// The message of a ClientMessage, empty when its type is none of ours.
std::optional<wire::Message> messageOf(const Atoms& atoms, const xcb_client_message_event_t& event);
// Sends a message to exactly the client that created `destination`.
xcb_void_cookie_t sendMessage(Link& link, const Atoms& atoms, xcb_window_t destination,
                              const wire::Message& message);
// Reads one incoming event; answers 1 when it delivered a text to a box of this thread.
int dispatchEvent(X11Desktop::Shared& shared, Link& link, const xcb_generic_event_t& event);

// x11_send.cpp: what the events tell of the sends this thread waits on.
void takeAnswer(Link& link, const wire::Done& done);
void takeTaken(Link& link, const wire::Taken& taken);
// A change of a property on this thread's reply window: a carrier deleted by its receiver.
void takeCarrierChange(Link& link, const xcb_generic_event_t& event);
void takeError(Link& link, const xcb_generic_error_t& error);
void takeDestroyed(Link& link, xcb_window_t window);

// x11_receive.cpp: a request, part or withdrawal for this thread's boxes, or a message that
// did not hold up; answers 1 when it delivered a text.
int receive(X11Desktop::Shared& shared, Link& link, const wire::Decoded& decoded);
// Answers Accepted for every held text that is due, and forgets those the box answered.
void releaseHeld(Link& link);
std::optional<std::chrono::steady_clock::time_point> nextHeldDue(Link& link);
// The longest a wait may last, from `wanted` milliseconds, so that no held text is answered late.
int64_t waitUntilHeldDue(Link& link, int64_t wanted);

}  // namespace qv::winsys::x11
