// A public header that reaches into the tree and into the Qt half.
#include "platform/host/form.h"
#include <quorvane/qt/messenger.h>
