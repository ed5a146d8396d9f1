/*
 * Fills window records that are otherwise read-only through their interface. Each setter first has
 * ownRecord() cast the interface back to the concrete record, then writes one field.
 */
#include "control/cls_window_id.h"

#include "platform/host/host_error.h"

namespace qv::control {
namespace {

clsWindowID& ownRecord(_clsWindowID& record) {
  // The pointer form of the cast yields null instead of throwing std::bad_cast, so the failure can
  // be raised as a HostError.
  auto* own = dynamic_cast<clsWindowID*>(&record);
  if (own == nullptr) {
    throw host::HostError(host::error_number::kActionNotSupported,
                          "control: only the library's own window records can be filled");
  }
  return *own;
}

}  // namespace

void SetParentHwnd(_clsWindowID& record, int32_t value) {
  ownRecord(record).mlParentHwnd = value;
}

void SetWindowName(_clsWindowID& record, std::u16string value) {
  ownRecord(record).mstrWindowName = std::move(value);
}

void SetClass(_clsWindowID& record, std::u16string value) {
  ownRecord(record).mstrClass = std::move(value);
}

void SetHwnd(_clsWindowID& record, int32_t value) {
  ownRecord(record).mlHwnd = value;
}

}  // namespace qv::control
