// What a container and a control it created by ProgID agree on: the control's site-facing
// interface, the interface the container implements for it, and a property bag that crosses
// the module boundary. Every method takes and gives plain ABI types (BSTRs, handles,
// HRESULTs), so a container needs nothing of the control's C++ code, and a control nothing
// of its container's.
//
// The order a container follows:
//   1. createByProgId(progId, IQvControl::kIid, ...) gives the control,
//      already initialised (its window tree exists, parked under a hidden window).
//   2. SetSite(site, parent): ambient properties and extender come from `site` from now on,
//      and the control-host window moves under the native window `parent` (0 keeps it
//      parked). Call again whenever the native window is replaced.
//   3. InitNew() for a new instance, or Load(bag) for a saved one; then Show().
//   4. Events: FindConnectionPoint on its IConnectionPointContainer, under the event
//      interface the control publishes, and Advise an IDispatch sink.
//   5. Members by DISPID through IDispatch (QueryInterface for the default interface).
//   6. Save(bag) whenever the form is saved; AmbientChanged(name) when an ambient changes.
//   7. Close() raises Terminate and destroys the windows; then release every reference.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace qv::com {

inline constexpr Guid kControlIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC1}"_guid;
inline constexpr Guid kControlSiteIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC2}"_guid;
inline constexpr Guid kPropertyBagIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC3}"_guid;

// A saved instance's settings. Read answers S_FALSE and a null value for a name that is not
// stored; names match regardless of letter case.
class IQvPropertyBag : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = kPropertyBagIid;

  virtual HResult Read(const char16_t* name, BSTR* value) = 0;
  virtual HResult Write(const char16_t* name, const char16_t* value) = 0;
  // The stored entries, for a bag the control fills from the container's: index from 0,
  // E_INVALIDARG past the end.
  virtual HResult GetCount(std::uint32_t* count) = 0;
  virtual HResult GetEntry(std::uint32_t index, BSTR* name, BSTR* value) = 0;

 protected:
  ~IQvPropertyBag() = default;
};

// Implemented by the container, one per sited control.
class IQvControlSite : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = kControlSiteIid;

  // The container's name for the instance ("Quorvane1").
  virtual HResult GetAmbientDisplayName(BSTR* name) = 0;
  // VARIANT_TRUE in a running program, VARIANT_FALSE in a designer.
  virtual HResult GetAmbientUserMode(VariantBool* userMode) = 0;
  // Extender properties by name; the control sets "Visible".
  virtual HResult SetExtenderProperty(const char16_t* name, VariantBool value) = 0;
  virtual HResult OnPropertyChanged(const char16_t* name) = 0;

 protected:
  ~IQvControlSite() = default;
};

// Implemented by the control. Each method answers E_UNEXPECTED when called out of order
// (after Close, or InitNew/Load twice), and DISP_E_EXCEPTION-like failures of the control
// itself as controlError(number).
class IQvControl : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = kControlIid;

  // The site may be null (ambient defaults: DisplayName empty, UserMode true).
  virtual HResult SetSite(IQvControlSite* site, std::int32_t parentWindow) = 0;
  virtual HResult InitNew() = 0;
  virtual HResult Load(IQvPropertyBag* bag) = 0;
  virtual HResult Show() = 0;
  // Writes the control's settings into the bag; a container passes an empty one.
  virtual HResult Save(IQvPropertyBag* bag) = 0;
  virtual HResult AmbientChanged(const char16_t* name) = 0;
  // The control-host window, to place under the container's native window.
  virtual HResult GetWindow(std::int32_t* hwnd) = 0;
  // Raises Terminate, destroys the windows and drops every event connection.
  virtual HResult Close() = 0;

 protected:
  ~IQvControl() = default;
};

}  // namespace qv::com
