// The property bag a container stores a control's settings in. A missing name reads as the
// default it is asked with, a value equal to its default is not stored, and names match
// regardless of letter case.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace qv::host {

class QV_EXPORT PropertyBag {
 public:
  std::u16string read(std::u16string_view name, std::u16string_view defaultValue) const;
  void write(std::u16string_view name, std::u16string_view value, std::u16string_view defaultValue);

  bool contains(std::u16string_view name) const;
  std::size_t size() const { return values_.size(); }
  // Stored entries, under the spelling of their last write, for containers that save them.
  const std::map<std::u16string, std::u16string>& entries() const { return values_; }

 private:
  std::map<std::u16string, std::u16string>::const_iterator find(std::u16string_view name) const;
  std::map<std::u16string, std::u16string> values_;
};

}  // namespace qv::host
