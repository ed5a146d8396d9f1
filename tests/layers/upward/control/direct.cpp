// The control reaching the window system and X past its binding: refused twice.
#include <xcb/xcb.h>

#include "platform/winsys/window_system.h"
