// IDispatch, the late-bound calling convention, and a dispatch implementation driven by one
// member table (see type_desc.h) from which the type-library description is also made.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/type_desc.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace qv::com {

// Arguments in reverse order (the last argument first), as dispatch callers pass them. The
// first cNamedArgs entries are the named ones, their ids in rgdispidNamedArgs.
struct DispParams {
  Variant* rgvarg = nullptr;
  DispId* rgdispidNamedArgs = nullptr;
  std::uint32_t cArgs = 0;
  std::uint32_t cNamedArgs = 0;
};

// What a member that failed with DISP_E_EXCEPTION tells its caller.
struct ExcepInfo {
  std::uint16_t wCode = 0;
  std::uint16_t wReserved = 0;
  Bstr source;
  Bstr description;
  Bstr helpFile;
  std::uint32_t helpContext = 0;
  void* reserved = nullptr;
  HResult (*deferredFillIn)(ExcepInfo*) = nullptr;
  HResult scode = S_OK;
};

class IDispatch : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{00020400-0000-0000-C000-000000000046}"_guid;

  virtual HResult GetTypeInfoCount(std::uint32_t* count) = 0;
  // Type information travels as the type-library model instead; implementations answer
  // E_NOTIMPL and leave *typeInfo null.
  virtual HResult GetTypeInfo(std::uint32_t index, std::uint32_t lcid, void** typeInfo) = 0;
  // names[0] is a member, the rest its parameters; an unknown name gets DISPID_UNKNOWN.
  virtual HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                                std::uint32_t lcid, DispId* ids) = 0;
  virtual HResult Invoke(DispId id, const Guid& iid, std::uint32_t lcid, std::uint16_t flags,
                         DispParams* params, Variant* result, ExcepInfo* excep,
                         std::uint32_t* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// The arguments of one call in declared order, already coerced to the declared types. A
// left-out optional argument reads as missing; when the parameter has a default, the value
// is that default.
class QV_EXPORT DispArgs {
 public:
  std::size_t size() const noexcept { return values_.size(); }
  const Variant& operator[](std::size_t index) const { return values_.at(index); }
  bool missing(std::size_t index) const { return missing_.at(index); }

  std::u16string string(std::size_t index) const;
  std::int32_t int32(std::size_t index) const;
  bool boolean(std::size_t index) const;
  // The object passed by value or by reference; null for none or missing.
  IDispatch* object(std::size_t index) const;

 private:
  friend HResult prepareArguments(const MemberDesc&, std::uint16_t, const DispParams*, DispArgs&,
                                  std::uint32_t*);
  std::vector<Variant> values_;
  std::vector<bool> missing_;
  // An object passed by value to a by-reference parameter is referred to from here.
  std::vector<Variant> holders_;
  std::vector<IDispatch*> slots_;
};

// Checks a call against its member (count, named arguments, missing required arguments) and
// coerces every argument. On a type mismatch *argErr names the offending rgvarg index.
HResult prepareArguments(const MemberDesc& member, std::uint16_t flags, const DispParams* params,
                         DispArgs& args, std::uint32_t* argErr);

// Whether a member of this kind answers an Invoke with these flags.
QV_EXPORT bool kindAnswers(InvokeKind kind, std::uint16_t flags);

// ASCII letters match in either case, as dispatch names do.
bool namesEqual(std::u16string_view a, std::u16string_view b);

namespace dispatch_detail {
using Call = HResult (*)(const void* context, DispArgs& args, Variant& result);
QV_EXPORT HResult invokeMember(const MemberDesc& member, std::u16string_view source,
                               std::uint16_t flags, DispParams* params, Variant* result,
                               ExcepInfo* excep, std::uint32_t* argErr, Call call,
                               const void* context);
QV_EXPORT HResult idsOfNames(std::span<const MemberDesc* const> members,
                             const char16_t* const* names, std::uint32_t count, DispId* ids);
}  // namespace dispatch_detail

// One row of a component's member table. The handler runs with the arguments coerced; it
// may throw a host error, which reaches the caller as DISP_E_EXCEPTION with its number and
// description. It never sees a malformed call.
template <class Object>
struct DispatchMember {
  MemberDesc desc;
  HResult (*handler)(Object& self, DispArgs& args, Variant& result) = nullptr;
};

template <class Object>
class DispatchTable {
 public:
  // What the handlers act on.
  using Target = Object;

  // The source names the component in exception information, usually its ProgID.
  constexpr DispatchTable(std::span<const DispatchMember<Object>> members,
                          std::u16string_view source = {})
      : members_(members), source_(source) {}

  constexpr std::span<const DispatchMember<Object>> members() const { return members_; }
  constexpr std::u16string_view source() const { return source_; }

  // The published row that answers an Invoke of this id with these flags, or null.
  const DispatchMember<Object>* find(DispId id, std::uint16_t flags) const {
    for (const auto& member : members_) {
      if (member.desc.scope == MemberScope::Published && member.desc.id == id &&
          kindAnswers(member.desc.kind, flags)) {
        return &member;
      }
    }
    return nullptr;
  }

  HResult getIdsOfNames(const char16_t* const* names, std::uint32_t count, DispId* ids) const {
    std::vector<const MemberDesc*> descs;
    descs.reserve(members_.size());
    for (const auto& member : members_) {
      if (member.desc.scope == MemberScope::Published) {
        descs.push_back(&member.desc);
      }
    }
    return dispatch_detail::idsOfNames(descs, names, count, ids);
  }

  // Checks and coerces the arguments of a call of this row and runs its handler.
  HResult run(Object& self, const DispatchMember<Object>& member, std::uint16_t flags,
              DispParams* params, Variant* result, ExcepInfo* excep, std::uint32_t* argErr) const {
    struct Context {
      Object* self;
      const DispatchMember<Object>* member;
    } context{&self, &member};
    return dispatch_detail::invokeMember(
        member.desc, source_, flags, params, result, excep, argErr,
        [](const void* raw, DispArgs& args, Variant& value) {
          const auto* c = static_cast<const Context*>(raw);
          return c->member->handler(*c->self, args, value);
        },
        &context);
  }

  HResult invoke(Object& self, DispId id, std::uint16_t flags, DispParams* params, Variant* result,
                 ExcepInfo* excep, std::uint32_t* argErr) const {
    // A caller may read the result whatever the outcome; it never holds a stale value.
    if (result) {
      result->clear();
    }
    const DispatchMember<Object>* member = find(id, flags);
    if (member == nullptr) {
      return DISP_E_MEMBERNOTFOUND;
    }
    return run(self, *member, flags, params, result, excep, argErr);
  }

 private:
  std::span<const DispatchMember<Object>> members_;
  std::u16string_view source_;
};

// A dual interface's table holds IUnknown's three slots and IDispatch's four, then one slot
// per row of its member table, in table order. A type library gives a slot as its byte
// offset (oVft).
inline constexpr std::size_t kDispatchSlots = 7;
constexpr std::int32_t slotOffset(std::size_t slot) {
  return static_cast<std::int32_t>(slot * sizeof(void*));
}

// Describes what is wrong with a member table, or returns an empty string: two rows with the
// same id and kind, one id under two names, one name under two ids, a property with both a
// get and a put of different types, a row without a handler.
QV_EXPORT std::string checkMemberTable(std::span<const MemberDesc* const> members);

template <class Object>
std::string checkMemberTable(std::span<const DispatchMember<Object>> members) {
  std::vector<const MemberDesc*> descs;
  for (const auto& member : members) {
    if (member.handler == nullptr) {
      return "com: member table: " + std::string(member.desc.name.begin(), member.desc.name.end()) +
             " has no handler";
    }
    descs.push_back(&member.desc);
  }
  return checkMemberTable(descs);
}

// An IDispatch that offers no type information of its own: a client reads it from the
// type library.
template <class Interface>
class WithoutTypeInfo : public Interface {
 public:
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) {
      return E_POINTER;
    }
    *count = 0;
    return S_OK;
  }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** typeInfo) override {
    if (typeInfo == nullptr) {
      return E_POINTER;
    }
    *typeInfo = nullptr;
    return E_NOTIMPL;
  }

 protected:
  ~WithoutTypeInfo() = default;
};

// The usual IDispatch of an object described by one table: the object supplies the table
// and the interface identifiers it answers, everything else is the table's.
template <class Object, class Interface>
class DispatchImpl : public WithoutTypeInfo<Interface> {
 public:
  HResult GetIDsOfNames(const Guid&, const char16_t* const* names, std::uint32_t count,
                        std::uint32_t, DispId* ids) override {
    return Object::dispatchTable().getIdsOfNames(names, count, ids);
  }
  HResult Invoke(DispId id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* excep, std::uint32_t* argErr) override {
    return Object::dispatchTable().invoke(static_cast<Object&>(*this), id, flags, params, result,
                                          excep, argErr);
  }
};

// The caller's side: arguments in declared order, reversed and named as Invoke wants them.
[[nodiscard]] QV_EXPORT HResult invokeMethod(IDispatch* object, DispId id,
                                             std::vector<Variant> args, Variant* result = nullptr,
                                             ExcepInfo* excep = nullptr);
[[nodiscard]] QV_EXPORT HResult getProperty(IDispatch* object, DispId id, Variant* result,
                                            ExcepInfo* excep = nullptr);
[[nodiscard]] QV_EXPORT HResult putProperty(IDispatch* object, DispId id, Variant value,
                                            ExcepInfo* excep = nullptr);
[[nodiscard]] QV_EXPORT HResult idOfName(IDispatch* object, std::u16string_view name, DispId* id);

}  // namespace qv::com
