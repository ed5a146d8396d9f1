// The control reaching Qt and Xlib: refused twice.
#include <QtCore/QString>
#include <X11/Xlib.h>
