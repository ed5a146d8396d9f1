// Class factories and the module-wide count of live objects and locks that decides whether a
// module may be unloaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/export.h"
#include "platform/com/unknown.h"

namespace qv::com {

class IClassFactory : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{00000001-0000-0000-C000-000000000046}"_guid;

  // Aggregation is refused: a non-null outer object gets CLASS_E_NOAGGREGATION.
  virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  // A nonzero lock keeps the module loaded; each lock is undone by one unlock.
  virtual HResult LockServer(std::int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// One per module: code of the module runs while one of its objects lives or a lock is held.
class ModuleLifetime {
 public:
  void objectCreated() noexcept { objects_.fetch_add(1, std::memory_order_relaxed); }
  void objectDestroyed() noexcept { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void lock() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
  // An unlock without a lock is ignored rather than letting the count go below zero.
  void unlock() noexcept {
    long held = locks_.load(std::memory_order_relaxed);
    while (held > 0 && !locks_.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
    }
  }

  long objects() const noexcept { return objects_.load(std::memory_order_acquire); }
  long locks() const noexcept { return locks_.load(std::memory_order_acquire); }
  // What DllCanUnloadNow answers: S_OK when nothing is alive and nothing locked, else S_FALSE.
  HResult canUnloadNow() const noexcept { return objects() == 0 && locks() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// A member of every object whose code lives in a module: it counts the object as alive for
// as long as the object exists, copies included.
class ModuleObject {
 public:
  explicit ModuleObject(ModuleLifetime& lifetime) noexcept : lifetime_(&lifetime) {
    lifetime_->objectCreated();
  }
  ModuleObject(const ModuleObject& other) noexcept : ModuleObject(*other.lifetime_) {}
  ModuleObject& operator=(const ModuleObject&) = delete;
  ~ModuleObject() { lifetime_->objectDestroyed(); }

 private:
  ModuleLifetime* lifetime_;
};

// Makes a new object and hands out the interface asked for; *out is null on failure.
using CreateFunction = HResult (*)(const Guid& iid, void** out);

// A class factory over a create function; the factory itself counts as a live object of the
// module, since its code is the module's.
[[nodiscard]] QV_EXPORT HResult makeClassFactory(CreateFunction create, ModuleLifetime& lifetime,
                                                 const Guid& iid, void** out);

}  // namespace qv::com
