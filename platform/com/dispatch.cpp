#include "platform/com/dispatch.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <utility>

#include "platform/base/raised_error.h"
#include "platform/base/utf.h"

namespace qv::com {

namespace {

// Only a to z are folded; names that differ in the case of an accented letter stay different.
char16_t foldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c;
}

// A default value makes a parameter optional even without PARAMFLAG_FOPT.
bool isOptional(const ParamDesc& param) {
  return (param.flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) != 0;
}

Variant defaultValueOf(const ParamDesc& param) {
  const ConstantDesc& value = param.defaultValue;
  switch (value.vt) {
    case VT_I2:
      return Variant::fromI2(static_cast<std::int16_t>(value.number));
    case VT_I4:
      return Variant::fromI4(value.number);
    case VT_BOOL:
      return Variant::fromBool(value.number != 0);
    case VT_BSTR:
      return Variant::fromString(value.text);
    // An object default is a null reference, whatever number or text the constant holds.
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return Variant::fromDispatch(nullptr);
    default:
      return Variant::missing();
  }
}

VarType valueTypeOf(const TypeDesc& type) {
  if (type.indirection == 0) {
    return type.vt;
  }
  return VT_EMPTY;
}

std::string narrow(std::u16string_view text) {
  return base::toUtf8(text);
}

}  // namespace

bool namesEqual(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

// The flags are a mask, and a caller may set several: DISPATCH_METHOD | DISPATCH_PROPERTYGET, 1 |
// 2 = 3, is answered by a method and by a getter.
bool kindAnswers(InvokeKind kind, std::uint16_t flags) {
  switch (kind) {
    case InvokeKind::Method:
      return (flags & DISPATCH_METHOD) != 0;
    case InvokeKind::PropertyGet:
      return (flags & DISPATCH_PROPERTYGET) != 0;
    case InvokeKind::PropertyPut:
      return (flags & DISPATCH_PROPERTYPUT) != 0;
    case InvokeKind::PropertyPutRef:
      return (flags & DISPATCH_PROPERTYPUTREF) != 0;
  }
  return false;
}

// A value that does not convert reads as an empty string, and the accessors below fall back to 0
// and false in the same way. An index past the declared parameters throws std::out_of_range, which
// invokeMember reports as DISP_E_EXCEPTION.
std::u16string DispArgs::string(std::size_t index) const {
  return values_.at(index).asString().value_or(std::u16string());
}

std::int32_t DispArgs::int32(std::size_t index) const {
  return values_.at(index).asInt().value_or(0);
}

bool DispArgs::boolean(std::size_t index) const {
  return values_.at(index).asBool().value_or(false);
}

IDispatch* DispArgs::object(std::size_t index) const {
  return values_.at(index).asDispatch();
}

namespace {

// Coerces one supplied argument to its parameter's type.
HResult coerce(const ParamDesc& param, const Variant& supplied, std::size_t index,
               std::vector<Variant>& values, std::vector<Variant>& holders,
               std::vector<IDispatch*>& slots) {
  const TypeDesc& type = param.type;
  if (isObjectReferenceType(type)) {
    if (supplied.vt == (VT_BYREF | VT_DISPATCH)) {
      values[index] = supplied;
      return S_OK;
    }
    if (FAILED(supplied.changeType(VT_DISPATCH, holders[index]))) {
      return DISP_E_TYPEMISMATCH;
    }
    slots[index] = holders[index].pdispVal;
    values[index] = Variant::byRefDispatch(&slots[index]);
    return S_OK;
  }
  if (isObjectType(type)) {
    return supplied.changeType(VT_DISPATCH, values[index]);
  }
  if (type.vt == VT_VARIANT && type.indirection == 0) {
    values[index] = supplied.dereferenced();
    return S_OK;
  }
  const VarType target = valueTypeOf(type);
  if (target == VT_EMPTY) {
    // Other by-reference parameters are passed through for the handler to read.
    values[index] = supplied;
    return S_OK;
  }
  return supplied.changeType(target, values[index]);
}

}  // namespace

HResult prepareArguments(const MemberDesc& member, std::uint16_t flags, const DispParams* params,
                         DispArgs& args, std::uint32_t* argErr) {
  static const DispParams kNoArguments;
  if (params == nullptr) {
    params = &kNoArguments;
  }
  if (params->cNamedArgs > params->cArgs) {
    return E_INVALIDARG;
  }
  if (params->cArgs > 0 && params->rgvarg == nullptr) {
    return E_INVALIDARG;
  }
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) {
    return E_INVALIDARG;
  }

  const std::size_t declared = member.params.size();
  // supplied[i] is the rgvarg index of declared parameter i, or -1.
  std::vector<long> supplied(declared, -1);
  const bool isPut =
      (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 &&
      (member.kind == InvokeKind::PropertyPut || member.kind == InvokeKind::PropertyPutRef);
  if (isPut) {
    // The new value is the one named DISPID_PROPERTYPUT; all other arguments are positional.
    if (declared == 0) {
      return DISP_E_BADPARAMCOUNT;
    }
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
    if (params->cArgs != declared) {
      return DISP_E_BADPARAMCOUNT;
    }
    supplied[declared - 1] = 0;
    for (std::size_t i = 0; i + 1 < declared; ++i) {
      supplied[i] = static_cast<long>(params->cArgs - 1 - i);
    }
  } else {
    const std::size_t positional = params->cArgs - params->cNamedArgs;
    if (positional > declared) {
      return DISP_E_BADPARAMCOUNT;
    }
    for (std::size_t i = 0; i < positional; ++i) {
      supplied[i] = static_cast<long>(params->cArgs - 1 - i);
    }
    for (std::uint32_t n = 0; n < params->cNamedArgs; ++n) {
      const DispId named = params->rgdispidNamedArgs[n];
      if (named < 0 || static_cast<std::size_t>(named) >= declared || supplied[named] >= 0) {
        if (argErr) {
          *argErr = n;
        }
        return DISP_E_PARAMNOTFOUND;
      }
      supplied[named] = static_cast<long>(n);
    }
    if (params->cNamedArgs == 0) {
      std::size_t required = 0;
      for (std::size_t i = 0; i < declared; ++i) {
        if (!isOptional(member.params[i])) {
          required = i + 1;
        }
      }
      if (positional < required) {
        return DISP_E_BADPARAMCOUNT;
      }
    }
  }

  args.values_.assign(declared, Variant());
  args.missing_.assign(declared, false);
  args.holders_.assign(declared, Variant());
  args.slots_.assign(declared, nullptr);
  for (std::size_t i = 0; i < declared; ++i) {
    const ParamDesc& param = member.params[i];
    // An index into rgvarg is supplied only for cArgs > 0, and rgvarg was checked non-null
    // for that above; the analyzer does not follow the vector's values.
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
    const bool given = supplied[i] >= 0 && !params->rgvarg[supplied[i]].isMissing();
    if (!given) {
      if (!isOptional(param)) {
        return DISP_E_PARAMNOTOPTIONAL;
      }
      args.missing_[i] = true;
      if ((param.flags & PARAMFLAG_FHASDEFAULT) == 0) {
        args.values_[i] = Variant::missing();
        continue;
      }
      const Variant fallback = defaultValueOf(param);
      if (FAILED(coerce(param, fallback, i, args.values_, args.holders_, args.slots_))) {
        args.values_[i] = Variant::missing();
      }
      continue;
    }
    const HResult hr =
        coerce(param, params->rgvarg[supplied[i]], i, args.values_, args.holders_, args.slots_);
    if (FAILED(hr)) {
      if (argErr) {
        *argErr = static_cast<std::uint32_t>(supplied[i]);
      }
      return hr;
    }
  }
  return S_OK;
}

namespace dispatch_detail {

HResult invokeMember(const MemberDesc& member, std::u16string_view source, std::uint16_t flags,
                     DispParams* params, Variant* result, ExcepInfo* excep, std::uint32_t* argErr,
                     Call call, const void* context) {
  if (result) {
    result->clear();
  }
  DispArgs args;
  HResult hr = S_OK;
  try {
    hr = prepareArguments(member, flags, params, args, argErr);
    if (FAILED(hr)) {
      return hr;
    }
    Variant value;
    hr = call(context, args, value);
    if (SUCCEEDED(hr) && result) {
      *result = std::move(value);
    }
    return hr;
  } catch (const base::RaisedError& error) {
    // Exceptions never cross the ABI: the caller learns the number and the description.
    if (excep) {
      *excep = ExcepInfo{};
      excep->source = Bstr(source);
      excep->description = Bstr(base::fromUtf8(error.description()));
      excep->scode = controlError(error.number());
    }
    return DISP_E_EXCEPTION;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    if (excep) {
      *excep = ExcepInfo{};
      excep->source = Bstr(source);
      excep->description = Bstr(base::fromUtf8(error.what()));
      excep->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HResult idsOfNames(std::span<const MemberDesc* const> members, const char16_t* const* names,
                   std::uint32_t count, DispId* ids) {
  if (count == 0) {
    return S_OK;
  }
  if (names == nullptr || ids == nullptr) {
    return E_POINTER;
  }
  std::fill(ids, ids + count, DISPID_UNKNOWN);
  if (names[0] == nullptr) {
    return DISP_E_UNKNOWNNAME;
  }
  const std::u16string_view wanted(names[0]);
  const MemberDesc* found = nullptr;
  for (const MemberDesc* member : members) {
    if (namesEqual(member->name, wanted)) {
      // Of a property's accessors, prefer the one with the parameters a name can refer to.
      if (found == nullptr || member->params.size() > found->params.size()) {
        found = member;
      }
    }
  }
  if (found == nullptr) {
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = found->id;
  HResult hr = S_OK;
  for (std::uint32_t n = 1; n < count; ++n) {
    if (names[n] == nullptr) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    const std::u16string_view name(names[n]);
    bool matched = false;
    for (std::size_t i = 0; i < found->params.size(); ++i) {
      if (namesEqual(found->params[i].name, name)) {
        ids[n] = static_cast<DispId>(i);
        matched = true;
        break;
      }
    }
    if (!matched) {
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

}  // namespace dispatch_detail

std::string checkMemberTable(std::span<const MemberDesc* const> members) {
  std::map<DispId, std::u16string_view> nameOfId;
  std::map<std::u16string, DispId> idOfName;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const MemberDesc& member = *members[i];
    const std::string label = narrow(member.name);
    for (std::size_t j = 0; j < i; ++j) {
      if (members[j]->id == member.id && members[j]->kind == member.kind) {
        return "com: member table: " + label + " repeats the id and kind of " +
               narrow(members[j]->name);
      }
    }
    if (auto it = nameOfId.find(member.id); it != nameOfId.end() && it->second != member.name) {
      return "com: member table: " + label + " and " + narrow(it->second) + " share one id";
    }
    nameOfId[member.id] = member.name;
    std::u16string folded;
    for (char16_t c : member.name) {
      folded += foldAscii(c);
    }
    if (auto it = idOfName.find(folded); it != idOfName.end() && it->second != member.id) {
      return "com: member table: " + label + " appears under two ids";
    }
    idOfName[folded] = member.id;
  }
  return {};
}

namespace {

HResult invokeWith(IDispatch* object, DispId id, std::uint16_t flags, std::vector<Variant>& args,
                   bool namedPut, Variant* result, ExcepInfo* excep) {
  if (object == nullptr) {
    return E_POINTER;
  }
  std::reverse(args.begin(), args.end());
  DispId putId = DISPID_PROPERTYPUT;
  DispParams params;
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<std::uint32_t>(args.size());
  if (namedPut) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  std::uint32_t argErr = 0;
  return object->Invoke(id, GUID_NULL, 0, flags, &params, result, excep, &argErr);
}

}  // namespace

HResult invokeMethod(IDispatch* object, DispId id, std::vector<Variant> args, Variant* result,
                     ExcepInfo* excep) {
  return invokeWith(object, id, DISPATCH_METHOD, args, false, result, excep);
}

HResult getProperty(IDispatch* object, DispId id, Variant* result, ExcepInfo* excep) {
  std::vector<Variant> none;
  return invokeWith(object, id, DISPATCH_PROPERTYGET, none, false, result, excep);
}

HResult putProperty(IDispatch* object, DispId id, Variant value, ExcepInfo* excep) {
  std::vector<Variant> args;
  // The new value is the sole argument, so it is sure to be at index 0, where the named
  // DISPID_PROPERTYPUT belongs.
  args.push_back(std::move(value));
  return invokeWith(object, id, DISPATCH_PROPERTYPUT, args, true, nullptr, excep);
}

HResult idOfName(IDispatch* object, std::u16string_view name, DispId* id) {
  if (object == nullptr || id == nullptr) {
    return E_POINTER;
  }
  const std::u16string terminated(name);
  const char16_t* names[] = {terminated.c_str()};
  return object->GetIDsOfNames(GUID_NULL, names, 1, 0, id);
}

}  // namespace qv::com
