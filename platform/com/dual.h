// A dual interface with a real table, made from the object's member table: IUnknown's three
// slots and IDispatch's four, then one slot per row in table order, each with the signature
// a type library gives the member (an HRESULT result, the parameters in order, a value
// result as a last out-parameter). A slot runs its row the way Invoke does, through the
// same argument checks and the same handler, so Invoke, the table and the type library
// made from the rows cannot disagree.
//
// Across a slot, strings and objects go as in every component call: a BSTR or object passed
// in stays the caller's and is only borrowed; a BSTR or object given back through the last
// out-parameter becomes the caller's, to free or release. The out-parameter is set before
// the slot returns, to null or 0 when the call fails.
//
// An object derives from DualImpl<Object, kTable, Interface>, where kTable is a constexpr
// DispatchTable over the type its handlers act on and Interface is the empty interface
// class that carries the identifier. The object gives the handlers their target through
// memberTarget(), or null once it answers no member (every call then fails E_UNEXPECTED).
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/base/export.h"
#include "platform/com/dispatch.h"

namespace qv::com {

namespace dual_detail {

template <class... T>
struct Types {};

template <class A, class B>
struct Concat;
template <class... A, class... B>
struct Concat<Types<A...>, Types<B...>> {
  using type = Types<A..., B...>;
};

template <VarType>
inline constexpr bool kUnsupported = false;

// The C++ type of a value of this type in a slot's signature. The interfaces a library
// names are all dispatch interfaces, dual or not; a user-defined type names the interface
// itself, so its value is one indirection in.
template <VarType kVarType>
struct AbiValue {
  static_assert(kUnsupported<kVarType>, "a table slot cannot pass a value of this type");
};
template <>
struct AbiValue<VT_BSTR> {
  using type = BSTR;
};
template <>
struct AbiValue<VT_I2> {
  using type = std::int16_t;
};
template <>
struct AbiValue<VT_I4> {
  using type = std::int32_t;
};
template <>
struct AbiValue<VT_BOOL> {
  using type = VariantBool;
};
template <>
struct AbiValue<VT_DISPATCH> {
  using type = IDispatch*;
};
template <>
struct AbiValue<VT_UNKNOWN> {
  using type = IUnknown*;
};
template <>
struct AbiValue<VT_USERDEFINED> {
  using type = IDispatch*;
};

// A value, or (one indirection further) a pointer to one.
template <VarType kVarType, std::uint8_t kIndirection>
struct Abi {
  static constexpr int kBeyondValue = kIndirection - (kVarType == VT_USERDEFINED ? 1 : 0);
  static_assert(kBeyondValue == 0 || kBeyondValue == 1,
                "a table slot passes a value or a pointer to one");
  using type = std::conditional_t<kBeyondValue == 1, typename AbiValue<kVarType>::type*,
                                  typename AbiValue<kVarType>::type>;
};

template <const auto& kTable, std::size_t M>
constexpr const MemberDesc& descOf() {
  return kTable.members()[M].desc;
}

template <const auto& kTable, std::size_t M, std::size_t P>
using ParamType = typename Abi<descOf<kTable, M>().params[P].type.vt,
                               descOf<kTable, M>().params[P].type.indirection>::type;

template <const auto& kTable, std::size_t M, bool = descOf<kTable, M>().result.vt != VT_VOID>
struct ResultTypes {
  using type = Types<>;
};
template <const auto& kTable, std::size_t M>
struct ResultTypes<kTable, M, true> {
  using type = Types<
      typename Abi<descOf<kTable, M>().result.vt,
                   static_cast<std::uint8_t>(descOf<kTable, M>().result.indirection + 1)>::type>;
};

// The C++ parameter types of row M's slot, the out-parameter of a value result last.
template <const auto& kTable, std::size_t M,
          class = std::make_index_sequence<descOf<kTable, M>().params.size()>>
struct Signature;
template <const auto& kTable, std::size_t M, std::size_t... P>
struct Signature<kTable, M, std::index_sequence<P...>> {
  using type = typename Concat<Types<ParamType<kTable, M, P>...>,
                               typename ResultTypes<kTable, M>::type>::type;
};

// The value a caller passed in a slot, as the dispatch argument Invoke would have had.
template <VarType kVarType, std::uint8_t kIndirection, class T>
Variant argument(T value) {
  if constexpr (kVarType == VT_BSTR && kIndirection == 0) {
    return Variant::fromString(std::u16string_view(value ? value : u"", sysStringLen(value)));
  } else if constexpr (kVarType == VT_I2 && kIndirection == 0) {
    return Variant::fromI2(value);
  } else if constexpr (kVarType == VT_I4 && kIndirection == 0) {
    return Variant::fromI4(value);
  } else if constexpr (kVarType == VT_BOOL && kIndirection == 0) {
    return Variant::fromBool(value != VARIANT_FALSE);
  } else if constexpr ((kVarType == VT_DISPATCH && kIndirection == 0) ||
                       (kVarType == VT_USERDEFINED && kIndirection == 1)) {
    return Variant::fromDispatch(value);
  } else if constexpr (kVarType == VT_UNKNOWN && kIndirection == 0) {
    return Variant::fromUnknown(value);
  } else if constexpr ((kVarType == VT_DISPATCH && kIndirection == 1) ||
                       (kVarType == VT_USERDEFINED && kIndirection == 2)) {
    // An optional object passed by reference may come as no reference at all.
    return value != nullptr ? Variant::byRefDispatch(value) : Variant::missing();
  } else {
    static_assert(kUnsupported<kVarType>, "a table slot cannot take a parameter of this type");
  }
}

// Sets the out-parameter of a value result of this type to null or 0.
QV_EXPORT void clearResult(VarType vt, void* out) noexcept;
// Moves the handler's value into the out-parameter, converted to the declared type.
QV_EXPORT HResult giveResult(VarType vt, Variant& value, void* out) noexcept;
// What a slot answers for a member that raised an error: the error's own code, since a
// table caller has no exception information to read it from.
QV_EXPORT HResult slotFailure(const ExcepInfo& excep) noexcept;
QV_EXPORT std::uint16_t invokeFlags(InvokeKind kind) noexcept;

template <std::size_t M>
struct SlotTag {};

// The bottom of the chain, so that every level can bring the slots below it into scope.
template <class Interface>
class SlotRoot : public WithoutTypeInfo<Interface> {
 protected:
  void slot() = delete;
  ~SlotRoot() = default;
};

// One level per row: a single new virtual function, which the ABI places right after the
// table of the level below. The empty last parameter only makes each level's signature
// its own, so that no level overrides another. Being last and empty, it changes nothing of
// how the parameters before it travel: a caller passes the member's own, and nothing reads
// the tag.
template <class Impl, class Below, std::size_t M, class Signature>
class Slot;
template <class Impl, class Below, std::size_t M, class... A>
class Slot<Impl, Below, M, Types<A...>> : public Below {
 public:
  using Below::slot;
  virtual HResult slot(A... args, SlotTag<M>) {
    return static_cast<Impl*>(this)->template callSlot<M>(args...);
  }

 protected:
  ~Slot() = default;
};

template <class Impl, const auto& kTable, class Interface, std::size_t N>
struct Chain {
  using type = Slot<Impl, typename Chain<Impl, kTable, Interface, N - 1>::type, N - 1,
                    typename Signature<kTable, N - 1>::type>;
};
template <class Impl, const auto& kTable, class Interface>
struct Chain<Impl, kTable, Interface, 0> {
  using type = SlotRoot<Interface>;
};

}  // namespace dual_detail

template <class Object, const auto& kTable, class Interface>
class DualImpl : public dual_detail::Chain<DualImpl<Object, kTable, Interface>, kTable, Interface,
                                           kTable.members().size()>::type {
 public:
  using Target = typename std::remove_cvref_t<decltype(kTable)>::Target;

  HResult GetIDsOfNames(const Guid&, const char16_t* const* names, std::uint32_t count,
                        std::uint32_t, DispId* ids) override {
    return kTable.getIdsOfNames(names, count, ids);
  }
  HResult Invoke(DispId id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* excep, std::uint32_t* argErr) override {
    if (result) {
      result->clear();
    }
    if (static_cast<Object&>(*this).memberTarget() == nullptr) {
      return E_UNEXPECTED;
    }
    const DispatchMember<Target>* row = kTable.find(id, flags);
    if (row == nullptr) {
      return DISP_E_MEMBERNOTFOUND;
    }
    return run(*row, flags, params, result, excep, argErr);
  }

 private:
  template <class, class, std::size_t, class>
  friend class dual_detail::Slot;

  // Holds the object alive while a member runs: a sink may drop the caller's last reference
  // from inside an event.
  HResult run(const DispatchMember<Target>& row, std::uint16_t flags, DispParams* params,
              Variant* result, ExcepInfo* excep, std::uint32_t* argErr) {
    Target* target = static_cast<Object&>(*this).memberTarget();
    if (target == nullptr) {
      return E_UNEXPECTED;
    }
    ComPtr<DualImpl> keepAlive(this);
    return kTable.run(*target, row, flags, params, result, excep, argErr);
  }

  template <std::size_t M, class... A>
  HResult callSlot(A... args) {
    constexpr const MemberDesc& kDesc = dual_detail::descOf<kTable, M>();
    constexpr std::size_t kIn = kDesc.params.size();
    constexpr bool kHasResult = kDesc.result.vt != VT_VOID;
    static_assert(sizeof...(A) == kIn + (kHasResult ? 1 : 0));
    const std::tuple<A...> passed(args...);
    void* out = nullptr;
    if constexpr (kHasResult) {
      out = std::get<kIn>(passed);
      if (out == nullptr) {
        return E_POINTER;
      }
      dual_detail::clearResult(kDesc.result.vt, out);
    }
    // Invoke's order: the last argument first.
    std::array<Variant, kIn == 0 ? 1 : kIn> arguments;
    [&]<std::size_t... P>(std::index_sequence<P...>) {
      ((arguments[kIn - 1 - P] =
            dual_detail::argument<dual_detail::descOf<kTable, M>().params[P].type.vt,
                                  dual_detail::descOf<kTable, M>().params[P].type.indirection>(
                std::get<P>(passed))),
       ...);
    }
    (std::make_index_sequence<kIn>{});
    DispId putId = DISPID_PROPERTYPUT;
    DispParams params;
    params.rgvarg = kIn == 0 ? nullptr : arguments.data();
    params.cArgs = static_cast<std::uint32_t>(kIn);
    if constexpr (kDesc.kind == InvokeKind::PropertyPut ||
                  kDesc.kind == InvokeKind::PropertyPutRef) {
      params.rgdispidNamedArgs = &putId;
      params.cNamedArgs = 1;
    }
    Variant value;
    ExcepInfo excep;
    std::uint32_t argErr = 0;
    HResult hr = run(kTable.members()[M], dual_detail::invokeFlags(kDesc.kind), &params,
                     kHasResult ? &value : nullptr, &excep, &argErr);
    if (hr == DISP_E_EXCEPTION) {
      return dual_detail::slotFailure(excep);
    }
    if (SUCCEEDED(hr) && kHasResult) {
      if (const HResult given = dual_detail::giveResult(kDesc.result.vt, value, out);
          FAILED(given)) {
        return given;
      }
    }
    return hr;
  }
};

}  // namespace qv::com
