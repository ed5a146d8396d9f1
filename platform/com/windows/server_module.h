// What an in-process server of the system's COM keeps for itself: the count of its live
// objects and locks that DllCanUnloadNow answers from, the pin that keeps it loaded, and how
// a member's failure reaches a caller (the thread's error information).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"

namespace qv::com::windows {

// Objects alive and locks held.
void objectCreated();
void objectDestroyed();
void lockModule(bool lock);
bool canUnload();

// A member of every object whose code is the module's: counts it as alive while it exists.
class ModuleObject {
 public:
  ModuleObject() { objectCreated(); }
  ModuleObject(const ModuleObject&) : ModuleObject() {}
  ModuleObject& operator=(const ModuleObject&) = delete;
  ~ModuleObject() { objectDestroyed(); }
};

// Keeps the module loaded until the process ends, whatever DllCanUnloadNow answers.
void pinModule();

// A member's failure as the caller sees it: an HRESULT of the control facility with the
// error's number, the source and description in the thread's error information.
HResult reportError(std::u16string_view source, std::int32_t number,
                    std::u16string_view description);

}  // namespace qv::com::windows
