// IDispatch through the module's type information, for an object of the system's COM whose
// interfaces are declared in our component ABI (platform/com: an interface derived from
// com::IDispatch, its slots in the order the type library gives them). Names and calls go to
// the system's DispGetIDsOfNames and DispInvoke over the interface's table, so the ids, kinds,
// parameters and defaults a caller meets are exactly the type library's.
//
// Our ABI's tables are the system's: the same slots in the same order with the same
// parameters, in the platform's one calling convention (x86-64), so the system calls the
// object through them as through any of its own. The object answers IUnknown itself.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qv::com::windows {

namespace type_info_detail {

HResult typeInfoCount(std::uint32_t* count);
HResult typeInfo(const Guid& iid, std::uint32_t index, void** info);
HResult idsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count, DispId* ids);
HResult invoke(IDispatch* self, const Guid& iid, DispId id, std::uint16_t flags, DispParams* params,
               Variant* result, ExcepInfo* excep, std::uint32_t* argErr);

}  // namespace type_info_detail

template <class Interface>
class TypeInfoDispatch : public Interface {
 public:
  explicit TypeInfoDispatch(const Guid& iid) : iid_(iid) {}

  HResult GetTypeInfoCount(std::uint32_t* count) override {
    return type_info_detail::typeInfoCount(count);
  }
  HResult GetTypeInfo(std::uint32_t index, std::uint32_t, void** info) override {
    return type_info_detail::typeInfo(iid_, index, info);
  }
  HResult GetIDsOfNames(const Guid&, const char16_t* const* names, std::uint32_t count,
                        std::uint32_t, DispId* ids) override {
    return type_info_detail::idsOfNames(iid_, names, count, ids);
  }
  // A caller may read the result whatever the outcome; it never holds a stale value.
  HResult Invoke(DispId id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* excep, std::uint32_t* argErr) override {
    return type_info_detail::invoke(static_cast<Interface*>(this), iid_, id, flags, params, result,
                                    excep, argErr);
  }

 protected:
  ~TypeInfoDispatch() = default;

 private:
  Guid iid_;
};

}  // namespace qv::com::windows
