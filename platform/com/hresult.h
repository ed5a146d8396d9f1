// Result codes of the component ABI: a signed 32-bit value whose top bit means failure, with
// the values that containers and tools of this kind of component model know them by.
#pragma once

#include <cstdint>

namespace qv::com {

using HResult = std::int32_t;

constexpr HResult makeHResult(std::uint32_t bits) {
  return static_cast<HResult>(bits);
}

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;

inline constexpr HResult E_NOTIMPL = makeHResult(0x80004001u);
inline constexpr HResult E_NOINTERFACE = makeHResult(0x80004002u);
inline constexpr HResult E_POINTER = makeHResult(0x80004003u);
inline constexpr HResult E_FAIL = makeHResult(0x80004005u);
inline constexpr HResult E_UNEXPECTED = makeHResult(0x8000FFFFu);
inline constexpr HResult E_ACCESSDENIED = makeHResult(0x80070005u);
inline constexpr HResult E_OUTOFMEMORY = makeHResult(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = makeHResult(0x80070057u);

inline constexpr HResult CLASS_E_NOAGGREGATION = makeHResult(0x80040110u);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = makeHResult(0x80040111u);
inline constexpr HResult REGDB_E_CLASSNOTREG = makeHResult(0x80040154u);
inline constexpr HResult CO_E_CLASSSTRING = makeHResult(0x800401F3u);
inline constexpr HResult CO_E_DLLNOTFOUND = makeHResult(0x800401F8u);
inline constexpr HResult CO_E_ERRORINDLL = makeHResult(0x800401F9u);

inline constexpr HResult DISP_E_UNKNOWNINTERFACE = makeHResult(0x80020001u);
inline constexpr HResult DISP_E_MEMBERNOTFOUND = makeHResult(0x80020003u);
inline constexpr HResult DISP_E_PARAMNOTFOUND = makeHResult(0x80020004u);
inline constexpr HResult DISP_E_TYPEMISMATCH = makeHResult(0x80020005u);
inline constexpr HResult DISP_E_UNKNOWNNAME = makeHResult(0x80020006u);
inline constexpr HResult DISP_E_NONAMEDARGS = makeHResult(0x80020007u);
inline constexpr HResult DISP_E_BADVARTYPE = makeHResult(0x80020008u);
inline constexpr HResult DISP_E_EXCEPTION = makeHResult(0x80020009u);
inline constexpr HResult DISP_E_OVERFLOW = makeHResult(0x8002000Au);
inline constexpr HResult DISP_E_BADPARAMCOUNT = makeHResult(0x8002000Eu);
inline constexpr HResult DISP_E_PARAMNOTOPTIONAL = makeHResult(0x8002000Fu);

inline constexpr HResult TYPE_E_INVDATAREAD = makeHResult(0x80028018u);
inline constexpr HResult TYPE_E_UNSUPFORMAT = makeHResult(0x80028019u);
inline constexpr HResult TYPE_E_CANTLOADLIBRARY = makeHResult(0x80029C4Au);

inline constexpr HResult CONNECT_E_NOCONNECTION = makeHResult(0x80040200u);
inline constexpr HResult CONNECT_E_ADVISELIMIT = makeHResult(0x80040201u);
inline constexpr HResult CONNECT_E_CANNOTCONNECT = makeHResult(0x80040202u);

// The self-registration codes share their numbers with the connection codes; the facility
// of the call that returns them tells them apart.
inline constexpr HResult SELFREG_E_TYPELIB = makeHResult(0x80040200u);
inline constexpr HResult SELFREG_E_CLASS = makeHResult(0x80040201u);

// A control's own run-time errors travel as failures of the control facility carrying the
// error number, so a caller can give the number back to its user.
constexpr HResult controlError(std::int32_t number) {
  return makeHResult(0x800A0000u | (static_cast<std::uint32_t>(number) & 0xFFFFu));
}

constexpr bool SUCCEEDED(HResult hr) {
  return hr >= 0;
}
constexpr bool FAILED(HResult hr) {
  return hr < 0;
}

}  // namespace qv::com
