/*
 * Wraps a plain create function in a class factory object, which passes creation to that function
 * and lock requests to the module's lifetime counts.
 */
#include "platform/com/class_factory.h"

namespace qv::com {

namespace {

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  // The lifetime is kept by reference and must outlive the factory, whose alive_ member reports to
  // it on destruction.
  ClassFactory(CreateFunction create, ModuleLifetime& lifetime)
      : create_(create), lifetime_(lifetime), alive_(lifetime) {}

  HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    const HResult hr = create_(iid, out);
    // Clears whatever the create function may have written before it failed.
    if (FAILED(hr)) {
      *out = nullptr;
    }
    return hr;
  }

  HResult LockServer(std::int32_t lock) override {
    if (lock != 0) {
      lifetime_.lock();
    } else {
      lifetime_.unlock();
    }
    return S_OK;
  }

 private:
  CreateFunction create_;
  ModuleLifetime& lifetime_;
  ModuleObject alive_;
};

}  // namespace

HResult makeClassFactory(CreateFunction create, ModuleLifetime& lifetime, const Guid& iid,
                         void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  // A null create function means the module does not serve the class asked for.
  if (create == nullptr) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return createInstance<ClassFactory>(iid, out, create, lifetime);
}

}  // namespace qv::com
