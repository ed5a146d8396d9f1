// Strings and values as they cross the ABI.
//
// A BSTR is a pointer to UTF-16 code units, preceded by a 32-bit byte count and followed by a
// NUL; a null BSTR is an empty string. Every module allocates and frees them through the run
// time, so a string made in one module can be freed in another. Bstr owns one.
//
// Variant has the layout of the usual VARIANT of a 64-bit build without records: the type,
// three reserved words, then an 8-byte value. Variant owns what it holds (a string, an
// object reference); a by-reference value points at storage that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace qv::com {

using BSTR = char16_t*;
using VariantBool = std::int16_t;
inline constexpr VariantBool VARIANT_TRUE = -1;
inline constexpr VariantBool VARIANT_FALSE = 0;

QV_EXPORT BSTR sysAllocString(std::u16string_view text) noexcept;
QV_EXPORT void sysFreeString(BSTR text) noexcept;
QV_EXPORT std::uint32_t sysStringLen(const char16_t* text) noexcept;

class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text) : text_(sysAllocString(text)) {}
  Bstr(const Bstr& other) : text_(other.text_ ? sysAllocString(other.view()) : nullptr) {}
  Bstr(Bstr&& other) noexcept : text_(other.detach()) {}
  ~Bstr() { sysFreeString(text_); }
  Bstr& operator=(Bstr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }

  // Takes over a BSTR the caller owns.
  static Bstr adopt(BSTR text) noexcept {
    Bstr result;
    result.text_ = text;
    return result;
  }

  bool isNull() const noexcept { return text_ == nullptr; }
  std::u16string_view view() const noexcept {
    return text_ ? std::u16string_view(text_, sysStringLen(text_)) : std::u16string_view();
  }
  std::u16string str() const { return std::u16string(view()); }
  BSTR get() const noexcept { return text_; }
  BSTR detach() noexcept { return std::exchange(text_, nullptr); }

 private:
  BSTR text_ = nullptr;
};

static_assert(sizeof(Bstr) == sizeof(BSTR));

class IDispatch;

using VarType = std::uint16_t;
inline constexpr VarType VT_EMPTY = 0;
inline constexpr VarType VT_NULL = 1;
inline constexpr VarType VT_I2 = 2;
inline constexpr VarType VT_I4 = 3;
inline constexpr VarType VT_BSTR = 8;
inline constexpr VarType VT_DISPATCH = 9;
inline constexpr VarType VT_ERROR = 10;
inline constexpr VarType VT_BOOL = 11;
inline constexpr VarType VT_VARIANT = 12;
inline constexpr VarType VT_UNKNOWN = 13;
inline constexpr VarType VT_UI2 = 18;
inline constexpr VarType VT_UI4 = 19;
inline constexpr VarType VT_UINT = 23;
inline constexpr VarType VT_VOID = 24;
inline constexpr VarType VT_HRESULT = 25;
inline constexpr VarType VT_PTR = 26;
inline constexpr VarType VT_USERDEFINED = 29;
inline constexpr VarType VT_LPWSTR = 31;
inline constexpr VarType VT_BYREF = 0x4000;
inline constexpr VarType VT_TYPEMASK = 0x0FFF;

class QV_EXPORT Variant {
 public:
  Variant() noexcept = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  ~Variant() { clear(); }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;

  static Variant fromI2(std::int16_t value);
  static Variant fromI4(std::int32_t value);
  static Variant fromBool(bool value);
  static Variant fromString(std::u16string_view text);
  static Variant fromBstr(Bstr text);
  static Variant fromError(HResult code);
  // Takes a new reference to the object; null stays a null object of that type.
  static Variant fromDispatch(IDispatch* object);
  static Variant fromUnknown(IUnknown* object);
  // A reference to an object pointer that the caller owns and keeps alive.
  static Variant byRefDispatch(IDispatch** slot);
  // The value a caller passes for an optional argument it leaves out.
  static Variant missing() { return fromError(DISP_E_PARAMNOTFOUND); }

  VarType type() const noexcept { return vt; }
  bool isMissing() const noexcept { return vt == VT_ERROR && scode == DISP_E_PARAMNOTFOUND; }

  // Back to VT_EMPTY, releasing what the value owned.
  void clear() noexcept;

  // Coercions in the usual way: empty is "", 0 and False; a Boolean reads as "True"/"False"
  // and -1/0; a string converts to a number or Boolean when it holds one. Anything else is
  // DISP_E_TYPEMISMATCH, and a number out of range DISP_E_OVERFLOW.
  [[nodiscard]] HResult changeType(VarType target, Variant& out) const;
  std::optional<std::u16string> asString() const;
  std::optional<std::int32_t> asInt() const;
  std::optional<bool> asBool() const;
  // A by-reference value read into a value that owns its copy; other values are copied.
  Variant dereferenced() const;
  // The object held by value or by reference; null when there is none.
  IDispatch* asDispatch() const noexcept;

  // The raw fields, public so that the layout is the one C callers see.
  VarType vt = VT_EMPTY;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  union {
    std::int16_t iVal;
    std::int32_t lVal;
    VariantBool boolVal;
    HResult scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    IDispatch** ppdispVal;
    std::int16_t* piVal;
    std::int32_t* plVal;
    VariantBool* pboolVal;
    BSTR* pbstrVal;
    Variant* pvarVal;
    std::int64_t llVal = 0;
  };
};

static_assert(sizeof(Variant) == 16);
static_assert(offsetof(Variant, iVal) == 8);

}  // namespace qv::com
