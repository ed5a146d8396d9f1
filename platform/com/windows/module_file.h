// The module's own file: its handle, as the system gives it at load, and its full path, which
// registration writes and from which the module's type library is read. Apart from the rest
// of the server's machinery so that registration builds without the run time.
#pragma once

#include <string>

namespace qv::com::windows {

// The module's handle (an HINSTANCE), as its entry point receives it.
void setModuleHandle(void* module);
// Empty when the system cannot say; lastErrorResult() then says why.
std::wstring modulePath();

}  // namespace qv::com::windows
