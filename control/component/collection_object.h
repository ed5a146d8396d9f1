// The run time's keyed collection of window records as a dispatch object: Count, Item by
// 1-based index or by key (the default member), and _NewEnum for For Each.
#pragma once

#include <memory>

#include "control/cls_window_id.h"
#include "platform/com/dispatch.h"

namespace qv::control::component {

using com::operator""_guid;

inline constexpr com::DispId kCollectionItemId = com::DISPID_VALUE;
inline constexpr com::DispId kCollectionCountId = 1;
inline constexpr com::DispId kCollectionNewEnumId = -4;

// The standard enumerator of variants that _NewEnum hands out.
class IEnumVARIANT : public com::IUnknown {
 public:
  using Base = com::IUnknown;
  static constexpr com::Guid kIid = "{00020404-0000-0000-C000-000000000046}"_guid;

  // Fills up to `count` values; S_FALSE when fewer were left.
  virtual com::HResult Next(std::uint32_t count, com::Variant* values, std::uint32_t* fetched) = 0;
  virtual com::HResult Skip(std::uint32_t count) = 0;
  virtual com::HResult Reset() = 0;
  virtual com::HResult Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

com::ComPtr<com::IDispatch> wrapCollection(std::shared_ptr<const WindowIDCollection> collection);

}  // namespace qv::control::component
