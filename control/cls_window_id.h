// clsWindowID: the record that names one window of the desktop. Clients read it; only this
// library fills it, through the setters below, which refuse any object that is not one of the
// library's own records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/collection.h"

namespace qv::control {

// The record's default interface: its four getters, in the order of its interface table.
class _clsWindowID {
 public:
  virtual ~_clsWindowID() = default;
  virtual int32_t ParentHwnd() const = 0;
  virtual std::u16string WindowName() const = 0;
  virtual std::u16string Class() const = 0;
  virtual int32_t Hwnd() const = 0;
};

class clsWindowID final : public _clsWindowID {
 public:
  int32_t ParentHwnd() const override { return mlParentHwnd; }
  std::u16string WindowName() const override { return mstrWindowName; }
  std::u16string Class() const override { return mstrClass; }
  int32_t Hwnd() const override { return mlHwnd; }

 private:
  friend void SetParentHwnd(_clsWindowID&, int32_t);
  friend void SetWindowName(_clsWindowID&, std::u16string);
  friend void SetClass(_clsWindowID&, std::u16string);
  friend void SetHwnd(_clsWindowID&, int32_t);

  int32_t mlHwnd = 0;
  int32_t mlParentHwnd = 0;
  std::u16string mstrClass;
  std::u16string mstrWindowName;
};

using WindowIDCollection = host::Collection<_clsWindowID>;

// The library-internal setters. Each raises a HostError (kActionNotSupported) and leaves the
// object unchanged when the object is not one of this library's records.
void SetParentHwnd(_clsWindowID& record, int32_t value);
void SetWindowName(_clsWindowID& record, std::u16string value);
void SetClass(_clsWindowID& record, std::u16string value);
void SetHwnd(_clsWindowID& record, int32_t value);

}  // namespace qv::control
