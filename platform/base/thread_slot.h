// A value of each thread's own that is destroyed when the thread ends: what a thread_local
// of a type with a destructor is, made to hold on Windows too. There, mingw-w64's C++ library
// loses track of a thread's list of thread_local destructors once a thread has more than two,
// and the thread then crashes as it ends; the slot is a fiber-local one instead, whose
// callback the system itself runs when the thread ends.
//
// The value is made on the thread's first get(). On POSIX systems the slot is a thread_local
// of its type, so a program has one slot per type: give each slot a type of its own.
#pragma once

#include "platform/base/export.h"

namespace qv::base {

#if defined(_WIN32)

namespace slot {
// A fiber-local index whose values `destroy` is called with when their thread ends; throws
// std::runtime_error when the system has none left.
QV_EXPORT unsigned long allocate(void (*destroy)(void*));
QV_EXPORT void* value(unsigned long index);
QV_EXPORT void setValue(unsigned long index, void* value);
}  // namespace slot

template <typename T>
class ThreadSlot {
 public:
  ThreadSlot() : index_(slot::allocate([](void* value) { delete static_cast<T*>(value); })) {}
  // The index is never given back: freeing it would destroy every thread's value while the
  // program ends, when what the values refer to may be gone already.
  ~ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  T& get() {
    auto* value = static_cast<T*>(slot::value(index_));
    if (value == nullptr) {
      value = new T();
      slot::setValue(index_, value);
    }
    return *value;
  }

 private:
  unsigned long index_;
};

#else

template <typename T>
class ThreadSlot {
 public:
  ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  T& get() {
    thread_local T value;
    return value;
  }
};

#endif

}  // namespace qv::base
