// What the module knows of itself: its handle and file, the count of its live objects and
// locks that DllCanUnloadNow answers from, its own type library (the TYPELIB resource), and
// how a member's failure reaches a caller.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

namespace qv::control::component::windows {

void setModuleHandle(HINSTANCE module);
// The module's full path, as registration writes it.
std::wstring modulePath();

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

// The type information of one of the library's types, by its identifier, from the library
// the module carries; for a dual interface, its table's half, which Invoke calls through.
// A new reference, or null when the library cannot be read.
ITypeInfo* typeInfoOf(REFGUID guid);
// The dispatch half of a dual interface, as IDispatch::GetTypeInfo hands it out.
ITypeInfo* dispatchTypeInfoOf(REFGUID guid);

// A member's failure as the caller sees it: an HRESULT of the control facility with the
// error's number, its description in the thread's error information.
HRESULT reportError(long number, std::u16string_view description);
// The same for whatever a member threw.
HRESULT reportCurrentException();

// Runs a member body, turning what it throws into the caller's failure.
template <class Body>
HRESULT guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return reportCurrentException();
  }
}

// Borrowed or counted interface pointers, released with their holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) {
      p_->AddRef();
    }
  }
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) {
      p_->Release();
    }
  }
  static Ref borrow(T* p) {
    if (p != nullptr) {
      p->AddRef();
    }
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Ref();
    return &p_;
  }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace qv::control::component::windows
