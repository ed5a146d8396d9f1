// Trees of windows that look like published controls to a walk, made fast over one xcb
// connection: for tests and benchmarks of a walk over a display that a hostile client crowds.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace qv::test {

// How the look-alikes are laid out: `trees` top-levels, each holding `width` chains of `depth`
// windows. Down each chain the classes and captions of a control's tree repeat (host, frame
// "QuorvaneStaticFrame", frame with a name nobody looks for, text box, host again...), so
// every host in it passes the walk's first tests and leads to the reads below it.
struct LookAlikes {
  int trees = 2;
  int width = 100;
  int depth = 100;
  int windows() const { return trees * width * depth; }
};

// Creates the trees on `connection`'s first screen, topmost above every window there, and
// waits until the server has them all. They live as long as the connection.
void publishLookAlikes(xcb_connection_t* connection, const LookAlikes& shape);

}  // namespace qv::test
