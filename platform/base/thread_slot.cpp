/*
 * Wraps the Windows fiber-local storage calls that ThreadSlot is built on; on other systems it
 * compiles to nothing.
 */
#include "platform/base/thread_slot.h"

#if defined(_WIN32)
#include <windows.h>

#include <stdexcept>
#include <string>

namespace qv::base::slot {

unsigned long allocate(void (*destroy)(void*)) {
  const DWORD index = FlsAlloc(destroy);
  if (index == FLS_OUT_OF_INDEXES) {
    throw std::runtime_error("no fiber-local slot is left (Windows error " +
                             std::to_string(GetLastError()) + ")");
  }
  return index;
}

void* value(unsigned long index) {
  // Null until this thread stores a value, which tells ThreadSlot::get() to make one.
  return FlsGetValue(index);
}

void setValue(unsigned long index, void* value) {
  FlsSetValue(index, value);
}

}  // namespace qv::base::slot

#endif
