// The X11 backend may include xcb and POSIX: nothing here is refused.
#include <poll.h>
#include <xcb/xcb.h>
#include <cstdlib>
const char* display = std::getenv("DISPLAY");
