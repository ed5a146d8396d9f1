// What the test component module and its tests agree on.
#pragma once

#include "platform/com/dispatch.h"

namespace qv::com::test_module {

inline constexpr char16_t kProgId[] = u"TestComponent.Widget";
inline constexpr Guid kWidgetClsid = "{7E57C0DE-0000-4000-8000-000000000001}"_guid;
inline constexpr Guid kRecordClsid = "{7E57C0DE-0000-4000-8000-000000000002}"_guid;
inline constexpr Guid kWidgetIid = "{7E57C0DE-0000-4000-8000-000000000011}"_guid;
// Widget answers this id with the same interface as kWidgetIid.
inline constexpr Guid kEarlierWidgetIid = "{7E57C0DE-0000-4000-8000-000000000010}"_guid;
inline constexpr Guid kLibraryId = "{7E57C0DE-0000-4000-8000-000000000020}"_guid;

inline constexpr DispId kEcho = 1;
inline constexpr DispId kLivingObjects = 2;

// Adds no methods to IDispatch; members are reached by the dispatch ids above.
class IWidget : public IDispatch {
 public:
  using Base = IDispatch;
  static constexpr Guid kIid = kWidgetIid;

 protected:
  // Protected and not virtual, so nobody can delete an object through this interface; its lifetime
  // ends through Release.
  ~IWidget() = default;
};

}  // namespace qv::com::test_module
