/*
 * Keeps settings as pairs of texts and sends reading, writing and the presence test through one
 * search, so names that differ only in ASCII case reach the same entry.
 */
#include "platform/host/property_bag.h"

#include <algorithm>

namespace qv::host {
namespace {

// Letter case is folded for ASCII only: property names are identifiers.
char16_t foldCase(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

}  // namespace

std::map<std::u16string, std::u16string>::const_iterator PropertyBag::find(
    std::u16string_view name) const {
  // The map orders keys by exact spelling, so its own lookup would miss "caption" stored as
  // "Caption"; hence the scan.
  return std::find_if(values_.begin(), values_.end(),
                      [&](const auto& entry) { return sameName(entry.first, name); });
}

std::u16string PropertyBag::read(std::u16string_view name, std::u16string_view defaultValue) const {
  const auto at = find(name);
  return at == values_.end() ? std::u16string(defaultValue) : at->second;
}

void PropertyBag::write(std::u16string_view name, std::u16string_view value,
                        std::u16string_view defaultValue) {
  const auto at = find(name);
  // The old entry has to go, or a read would still return the earlier value instead of the
  // default.
  if (value == defaultValue) {
    if (at != values_.end()) {
      values_.erase(at);
    }
    return;
  }
  if (at != values_.end()) {
    // Without this, emplace would keep the old value under the same spelling, or add a second
    // entry under another.
    values_.erase(at);
  }
  values_.emplace(std::u16string(name), std::u16string(value));
}

bool PropertyBag::contains(std::u16string_view name) const {
  return find(name) != values_.end();
}

}  // namespace qv::host
