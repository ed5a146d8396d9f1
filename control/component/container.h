// What a container needs to site a Quorvane control that it created by ProgID: the control's
// site-facing interface, the interface the container implements for it, and a property bag
// that crosses the module boundary. Every method takes and gives plain ABI types (BSTRs,
// handles, HRESULTs), so a container needs nothing of the control's C++ code.
//
// The order a container follows:
//   1. createByProgId(u"QuorvaneCTL.Quorvane", IQvControl::kIid, ...) gives the control,
//      already initialised (its window tree exists, parked under a hidden window).
//   2. SetSite(site, parent): ambient properties and extender come from `site` from now on,
//      and the control-host window moves under the native window `parent` (0 keeps it
//      parked). Call again whenever the native window is replaced.
//   3. InitNew() for a new instance, or Load(bag) for a saved one; then Show().
//   4. Events: FindConnectionPoint on its IConnectionPointContainer, under the current or
//      the earlier event identifier, and Advise an IDispatch sink.
//   5. Members by DISPID through IDispatch (QueryInterface for the default interface).
//   6. Save(bag) whenever the form is saved; AmbientChanged(name) when an ambient changes.
//   7. Close() raises Terminate and destroys the windows; then release every reference.
#pragma once

#include <cstdint>

#include "control/component/ids.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace qv::control::component {

// A saved instance's settings. Read answers S_FALSE and a null value for a name that is not
// stored; names match regardless of letter case.
class IQvPropertyBag : public com::IUnknown {
 public:
  using Base = com::IUnknown;
  static constexpr com::Guid kIid = kPropertyBagIid;

  virtual com::HResult Read(const char16_t* name, com::BSTR* value) = 0;
  virtual com::HResult Write(const char16_t* name, const char16_t* value) = 0;
  // The stored entries, for a bag the control fills from the container's: index from 0,
  // E_INVALIDARG past the end.
  virtual com::HResult GetCount(std::uint32_t* count) = 0;
  virtual com::HResult GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) = 0;

 protected:
  ~IQvPropertyBag() = default;
};

// Implemented by the container, one per sited control.
class IQvControlSite : public com::IUnknown {
 public:
  using Base = com::IUnknown;
  static constexpr com::Guid kIid = kControlSiteIid;

  // The container's name for the instance ("Quorvane1").
  virtual com::HResult GetAmbientDisplayName(com::BSTR* name) = 0;
  // VARIANT_TRUE in a running program, VARIANT_FALSE in a designer.
  virtual com::HResult GetAmbientUserMode(com::VariantBool* userMode) = 0;
  // Extender properties by name; the control sets "Visible".
  virtual com::HResult SetExtenderProperty(const char16_t* name, com::VariantBool value) = 0;
  virtual com::HResult OnPropertyChanged(const char16_t* name) = 0;

 protected:
  ~IQvControlSite() = default;
};

// Implemented by the control. Each method answers E_UNEXPECTED when called out of order
// (after Close, or InitNew/Load twice), and DISP_E_EXCEPTION-like failures of the control
// itself as controlError(number).
class IQvControl : public com::IUnknown {
 public:
  using Base = com::IUnknown;
  static constexpr com::Guid kIid = kControlIid;

  // The site may be null (ambient defaults: DisplayName empty, UserMode true).
  virtual com::HResult SetSite(IQvControlSite* site, std::int32_t parentWindow) = 0;
  virtual com::HResult InitNew() = 0;
  virtual com::HResult Load(IQvPropertyBag* bag) = 0;
  virtual com::HResult Show() = 0;
  // Writes the control's settings into the bag; a container passes an empty one.
  virtual com::HResult Save(IQvPropertyBag* bag) = 0;
  virtual com::HResult AmbientChanged(const char16_t* name) = 0;
  // The control-host window, to place under the container's native window.
  virtual com::HResult GetWindow(std::int32_t* hwnd) = 0;
  // Raises Terminate, destroys the windows and drops every event connection.
  virtual com::HResult Close() = 0;

 protected:
  ~IQvControl() = default;
};

}  // namespace qv::control::component
