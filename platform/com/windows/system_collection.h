// A keyed collection as a dispatch object of the system's: Item by 1-based index or by key
// (the default member), Count, and _NewEnum for For Each, under the dispatch ids of the run
// time's Collection. Each item is made once, so a caller asking twice gets one object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/com/dispatch.h"
#include "platform/com/hresult.h"

namespace qv::com::windows {

// What the collection holds. Its failures reach the caller as DISP_E_EXCEPTION when they
// are of the control facility, with the words in the thread's error information.
class CollectionItems {
 public:
  virtual ~CollectionItems() = default;
  virtual std::int32_t count() const = 0;
  // A new object over the item at the position, the collection's failure for a position out
  // of range, or E_OUTOFMEMORY.
  virtual HResult make(std::int32_t position, IDispatch** out) = 0;
  // The 1-based position of the item under the key, or the collection's failure.
  virtual HResult positionOf(std::u16string_view key, std::int32_t* position) = 0;
};

// A new reference; null when memory ran out.
IDispatch* makeSystemCollection(std::shared_ptr<CollectionItems> items);

}  // namespace qv::com::windows
