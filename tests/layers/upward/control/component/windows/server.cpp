// The Windows component reaching the system's COM past platform/com/windows: refused twice,
// whatever the letter case.
#include <Windows.h>
#include <oaidl.h>

#include "platform/com/windows/type_info_dispatch.h"
