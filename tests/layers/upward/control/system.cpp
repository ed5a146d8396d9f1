// The control reaching the operating system and naming the X11 backend's variable: refused
// four times.
#include <windows.h>
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <cstdlib>
const char* display = std::getenv("DISPLAY");  // a comment may say DISPLAY
