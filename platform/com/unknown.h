// The root of every interface of the component ABI, the QueryInterface helper over a list of
// interfaces, the reference-counted object base and ComPtr.
//
// An interface is an abstract class of virtual functions only, with no virtual destructor, so
// its table is the plain array of function pointers that a C caller expects. Each interface
// names its identifier (kIid) and the interface it extends (Base).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qv::com {

class IUnknown {
 public:
  using Base = void;
  static constexpr Guid kIid = "{00000000-0000-0000-C000-000000000046}"_guid;

  // Sets *out to null before anything else, so a caller never sees a stale pointer.
  virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// An entry of a QueryInterface list that answers a second identifier with an interface the
// object already has, such as an earlier identifier of the same default interface.
template <class I, Guid kAliasIid>
struct Alias {
  using Interface = I;
};

namespace unknown_detail {

template <class I>
constexpr bool answersTo(const Guid& iid) {
  if (iid == I::kIid) {
    return true;
  }
  if constexpr (!std::is_void_v<typename I::Base>) {
    return answersTo<typename I::Base>(iid);
  } else {
    return false;
  }
}

template <class Entry>
struct EntryTraits {
  using Interface = Entry;
  static constexpr bool matches(const Guid& iid) { return answersTo<Entry>(iid); }
};

template <class I, Guid kAliasIid>
struct EntryTraits<Alias<I, kAliasIid>> {
  using Interface = I;
  static constexpr bool matches(const Guid& iid) { return iid == kAliasIid; }
};

template <class Entry, class... Rest>
struct FirstOf {
  using Interface = typename EntryTraits<Entry>::Interface;
};

template <class Entry, class Object>
bool tryEntry(Object* self, const Guid& iid, void** out) {
  using Interface = typename EntryTraits<Entry>::Interface;
  if (!EntryTraits<Entry>::matches(iid)) {
    return false;
  }
  Interface* answer = static_cast<Interface*>(self);
  answer->AddRef();
  *out = answer;
  return true;
}

}  // namespace unknown_detail

// QueryInterface over the entries in order; the first entry also stands for IUnknown, which
// keeps the object's identity the same whichever interface a caller started from. An entry
// matches its own identifier and those of the interfaces it extends.
template <class... Entries, class Object>
HResult queryInterface(Object* self, const Guid& iid, void** out) {
  static_assert(sizeof...(Entries) > 0, "an object answers to at least one interface");
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (iid == IUnknown::kIid) {
    using First = typename unknown_detail::FirstOf<Entries...>::Interface;
    IUnknown* identity = static_cast<First*>(self);
    identity->AddRef();
    *out = identity;
    return S_OK;
  }
  if ((unknown_detail::tryEntry<Entries>(self, iid, out) || ...)) {
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Holds one reference; the interface's own AddRef/Release do the counting.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to the pointer.
  explicit ComPtr(T* pointer) noexcept : pointer_(pointer) {
    if (pointer_) {
      pointer_->AddRef();
    }
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* pointer) noexcept {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }

  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  T& operator*() const noexcept { return *pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Gives the reference to the caller.
  T* detach() noexcept { return std::exchange(pointer_, nullptr); }

  void reset() noexcept {
    if (T* old = std::exchange(pointer_, nullptr)) {
      old->Release();
    }
  }

  // The address of the pointer for an out-parameter; the old reference is released first.
  T** put() noexcept {
    reset();
    return &pointer_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  template <class U>
  ComPtr<U> as() const noexcept {
    ComPtr<U> result;
    if (pointer_) {
      pointer_->QueryInterface(U::kIid, result.putVoid());
    }
    return result;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept {
    return a.pointer_ == b.pointer_;
  }

 private:
  T* pointer_ = nullptr;
};

// The base of an object implementing the given interfaces: an atomic count starting at 1,
// deletion with the last Release, and QueryInterface over the interfaces in the order given.
// A class that answers more identifiers overrides QueryInterface with its own entry list.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HResult QueryInterface(const Guid& iid, void** out) override {
    return queryInterface<Interfaces...>(this, iid, out);
  }
  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// Creation does not throw: a failed allocation or a constructor that throws gives null.
template <class T, class... Args>
ComPtr<T> makeObject(Args&&... args) noexcept {
  try {
    return ComPtr<T>::adopt(new (std::nothrow) T(std::forward<Args>(args)...));
  } catch (...) {
    return nullptr;
  }
}

// Makes an object and hands out the interface asked for; the usual body of a class
// factory's CreateInstance.
template <class T, class... Args>
HResult createInstance(const Guid& iid, void** out, Args&&... args) noexcept {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  ComPtr<T> object = makeObject<T>(std::forward<Args>(args)...);
  if (!object) {
    return E_OUTOFMEMORY;
  }
  return object->QueryInterface(iid, out);
}

}  // namespace qv::com
