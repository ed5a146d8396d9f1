// The run time's keyed collection of window records as a dispatch object: Count, Item by
// 1-based index or by key (the default member), and _NewEnum for For Each. Its members are
// the ones the run time's type library gives its Collection.
#pragma once

#include <memory>
#include <vector>

#include "control/cls_window_id.h"
#include "platform/com/dispatch.h"
#include "platform/com/runtime_library.h"
#include "platform/com/type_library.h"

namespace qv::control::component {

using com::operator""_guid;

inline constexpr com::DispId kCollectionItemId = com::runtime::kCollectionItemId;
inline constexpr com::DispId kCollectionCountId = com::runtime::kCollectionCountId;
inline constexpr com::DispId kCollectionNewEnumId = com::runtime::kCollectionNewEnumId;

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

// The collection's members as its dispatch table answers them, to compare with the ones the
// run time's library describes.
std::vector<com::typelib::Member> collectionTypeMembers();

}  // namespace qv::control::component
