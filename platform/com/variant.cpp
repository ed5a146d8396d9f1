#include "platform/com/variant.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/dispatch.h"

namespace qv::com {

BSTR sysAllocString(std::u16string_view text) noexcept {
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2 - 8) {
    return nullptr;
  }
  const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * sizeof(char16_t));
  void* block = std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t));
  if (block == nullptr) {
    return nullptr;
  }
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<char16_t*>(static_cast<char*>(block) + sizeof bytes);
  if (bytes != 0) {
    std::memcpy(chars, text.data(), bytes);
  }
  chars[text.size()] = u'\0';
  return chars;
}

void sysFreeString(BSTR text) noexcept {
  if (text != nullptr) {
    std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
  }
}

std::uint32_t sysStringLen(const char16_t* text) noexcept {
  if (text == nullptr) {
    return 0;
  }
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(char16_t);
}

// The default member initializers have already made this value VT_EMPTY, so the clear() inside the
// assignment finds nothing to release.
Variant::Variant(const Variant& other) {
  *this = other;
}

Variant::Variant(Variant&& other) noexcept
    : vt(other.vt),
      reserved1(other.reserved1),
      reserved2(other.reserved2),
      reserved3(other.reserved3),
      llVal(other.llVal) {
  // Ownership has moved, so the source must be emptied or its destructor would release the same
  // string or object again.
  other.vt = VT_EMPTY;
  other.llVal = 0;
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) {
    return *this;
  }
  clear();
  vt = other.vt;
  llVal = other.llVal;
  switch (vt) {
    case VT_BSTR:
      // A copy of a null string stays null rather than becoming an empty allocation.
      bstrVal =
          other.bstrVal
              ? sysAllocString(std::u16string_view(other.bstrVal, sysStringLen(other.bstrVal)))
              : nullptr;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (punkVal) {
        punkVal->AddRef();
      }
      break;
    default:
      break;
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  clear();
  vt = std::exchange(other.vt, VT_EMPTY);
  llVal = std::exchange(other.llVal, 0);
  return *this;
}

void Variant::clear() noexcept {
  switch (vt) {
    case VT_BSTR:
      sysFreeString(bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (punkVal) {
        punkVal->Release();
      }
      break;
    default:
      break;
  }
  vt = VT_EMPTY;
  llVal = 0;
}

Variant Variant::fromI2(std::int16_t value) {
  Variant v;
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

Variant Variant::fromI4(std::int32_t value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

Variant Variant::fromBool(bool value) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::fromString(std::u16string_view text) {
  // The variant owns the string through bstrVal, which points past the length in front of
  // the block; the analyzer loses the block at that offset.
  return fromBstr(Bstr(text));  // NOLINT(clang-analyzer-unix.Malloc)
}

Variant Variant::fromBstr(Bstr text) {
  Variant v;
  v.vt = VT_BSTR;
  // Detaching leaves the parameter null, so its destructor does not free the string the variant
  // now owns.
  v.bstrVal = text.detach();
  return v;
}

Variant Variant::fromError(HResult code) {
  Variant v;
  v.vt = VT_ERROR;
  v.scode = code;
  return v;
}

Variant Variant::fromDispatch(IDispatch* object) {
  Variant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  if (object) {
    object->AddRef();
  }
  return v;
}

Variant Variant::fromUnknown(IUnknown* object) {
  Variant v;
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  if (object) {
    object->AddRef();
  }
  return v;
}

// Takes no reference and copies only the slot's address, so later changes to the slot show through
// the variant.
Variant Variant::byRefDispatch(IDispatch** slot) {
  Variant v;
  v.vt = VT_BYREF | VT_DISPATCH;
  v.ppdispVal = slot;
  return v;
}

IDispatch* Variant::asDispatch() const noexcept {
  if (vt == VT_DISPATCH) {
    return pdispVal;
  }
  if (vt == (VT_BYREF | VT_DISPATCH) && ppdispVal) {
    return *ppdispVal;
  }
  return nullptr;
}

Variant Variant::dereferenced() const {
  if ((vt & VT_BYREF) == 0) {
    return *this;
  }
  if (llVal == 0) {
    return Variant();
  }
  switch (vt & VT_TYPEMASK) {
    case VT_I2:
      return fromI2(*piVal);
    case VT_I4:
      return fromI4(*plVal);
    case VT_BOOL:
      return fromBool(*pboolVal != VARIANT_FALSE);
    case VT_BSTR:
      return fromString(std::u16string_view(*pbstrVal ? *pbstrVal : u"", sysStringLen(*pbstrVal)));
    case VT_DISPATCH:
      return fromDispatch(*ppdispVal);
    case VT_VARIANT:
      // A variant never refers to another by-reference variant in a well-formed call.
      return pvarVal->vt & VT_BYREF ? Variant() : *pvarVal;
    default:
      return Variant();
  }
}

namespace {

bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t';
}

char16_t upperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Decimal integers with an optional sign; HResult tells a non-number from an overflow.
HResult parseInteger(std::u16string_view text, std::int64_t& value) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return DISP_E_TYPEMISMATCH;
  }
  std::int64_t magnitude = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') {
      return DISP_E_TYPEMISMATCH;
    }
    magnitude = magnitude * 10 + (c - u'0');
    if (magnitude > (std::int64_t{1} << 32)) {
      return DISP_E_OVERFLOW;
    }
  }
  value = negative ? -magnitude : magnitude;
  return S_OK;
}

// The value as a 64-bit integer, for the numeric targets.
HResult numericValue(const Variant& v, std::int64_t& value) {
  switch (v.vt) {
    case VT_EMPTY:
      value = 0;
      return S_OK;
    case VT_I2:
      value = v.iVal;
      return S_OK;
    case VT_I4:
      value = v.lVal;
      return S_OK;
    case VT_BOOL:
      value = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_BSTR: {
      const std::u16string_view text(v.bstrVal ? v.bstrVal : u"", sysStringLen(v.bstrVal));
      // The Boolean words are tried before digits, so " true " gives -1 even for an integer
      // target.
      if (equalsIgnoringCase(trimmed(text), u"True")) {
        value = -1;
        return S_OK;
      }
      if (equalsIgnoringCase(trimmed(text), u"False")) {
        value = 0;
        return S_OK;
      }
      return parseInteger(text, value);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

std::u16string decimal(std::int64_t value) {
  // The digits and minus sign are ASCII, so widening each char gives the right UTF-16 unit.
  const std::string narrow = std::to_string(value);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace

HResult Variant::changeType(VarType target, Variant& out) const {
  if ((vt & VT_BYREF) && target != vt) {
    const Variant value = dereferenced();
    if (value.vt == VT_EMPTY && (vt & VT_TYPEMASK) != VT_EMPTY) {
      return DISP_E_TYPEMISMATCH;
    }
    return value.changeType(target, out);
  }
  if (target == vt) {
    out = *this;
    return S_OK;
  }
  switch (target) {
    case VT_BSTR: {
      switch (vt) {
        case VT_EMPTY:
          out = fromString(u"");
          return S_OK;
        case VT_I2:
          out = fromString(decimal(iVal));
          return S_OK;
        case VT_I4:
          out = fromString(decimal(lVal));
          return S_OK;
        case VT_BOOL:
          out = fromString(boolVal ? u"True" : u"False");
          return S_OK;
        default:
          return DISP_E_TYPEMISMATCH;
      }
    }
    case VT_I2:
    case VT_I4: {
      std::int64_t value = 0;
      if (const HResult hr = numericValue(*this, value); FAILED(hr)) {
        return hr;
      }
      const std::int64_t low = target == VT_I2 ? std::numeric_limits<std::int16_t>::min()
                                               : std::numeric_limits<std::int32_t>::min();
      const std::int64_t high = target == VT_I2 ? std::numeric_limits<std::int16_t>::max()
                                                : std::numeric_limits<std::int32_t>::max();
      if (value < low || value > high) {
        return DISP_E_OVERFLOW;
      }
      out = target == VT_I2 ? fromI2(static_cast<std::int16_t>(value))
                            : fromI4(static_cast<std::int32_t>(value));
      return S_OK;
    }
    case VT_BOOL: {
      std::int64_t value = 0;
      if (const HResult hr = numericValue(*this, value); FAILED(hr)) {
        return hr;
      }
      out = fromBool(value != 0);
      return S_OK;
    }
    case VT_DISPATCH: {
      if (vt == (VT_BYREF | VT_DISPATCH)) {
        out = fromDispatch(asDispatch());
        return S_OK;
      }
      if (vt == VT_EMPTY) {
        out = fromDispatch(nullptr);
        return S_OK;
      }
      if (vt == VT_UNKNOWN) {
        ComPtr<IDispatch> object;
        if (punkVal && FAILED(punkVal->QueryInterface(IDispatch::kIid, object.putVoid()))) {
          return DISP_E_TYPEMISMATCH;
        }
        out = fromDispatch(object.get());
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    }
    case VT_EMPTY:
      out.clear();
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

std::optional<std::u16string> Variant::asString() const {
  Variant converted;
  if (FAILED(changeType(VT_BSTR, converted))) {
    return std::nullopt;
  }
  return std::u16string(converted.bstrVal ? converted.bstrVal : u"",
                        sysStringLen(converted.bstrVal));
}

std::optional<std::int32_t> Variant::asInt() const {
  Variant converted;
  if (FAILED(changeType(VT_I4, converted))) {
    return std::nullopt;
  }
  return converted.lVal;
}

std::optional<bool> Variant::asBool() const {
  Variant converted;
  if (FAILED(changeType(VT_BOOL, converted))) {
    return std::nullopt;
  }
  return converted.boolVal != VARIANT_FALSE;
}

}  // namespace qv::com
