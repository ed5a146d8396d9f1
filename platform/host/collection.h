// The run time's keyed collection: object references in insertion order, indexed from 1,
// each with an optional unique string key. Keys match exactly, as the control's keys are
// made by the control itself ("K512", "Temp").
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_error.h"

namespace qv::host {

template <class T>
class Collection {
 public:
  using Item = std::shared_ptr<T>;

 private:
  struct Entry {
    Item item;
    std::optional<std::u16string> key;
  };

 public:
  // Fails with kKeyAlreadyPresent when the key is taken; the collection is then unchanged.
  void add(Item item, std::optional<std::u16string> key = std::nullopt) {
    if (key && find(*key) != npos) {
      throw HostError(error_number::kKeyAlreadyPresent,
                      "This key is already associated with an element of this collection");
    }
    entries_.push_back(Entry{std::move(item), std::move(key)});
  }

  // Fails with kInvalidArgument when no entry has the key.
  void remove(std::u16string_view key) {
    const std::size_t at = find(key);
    if (at == npos) {
      throw HostError(error_number::kInvalidArgument, "Invalid procedure call or argument");
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // 1-based; fails with kSubscriptOutOfRange outside 1..count().
  const Item& item(long index) const {
    if (index < 1 || static_cast<std::size_t>(index) > entries_.size()) {
      throw HostError(error_number::kSubscriptOutOfRange, "Subscript out of range");
    }
    return entries_[static_cast<std::size_t>(index - 1)].item;
  }

  const Item& item(std::u16string_view key) const {
    const std::size_t at = find(key);
    if (at == npos) {
      throw HostError(error_number::kInvalidArgument, "Invalid procedure call or argument");
    }
    return entries_[at].item;
  }

  bool contains(std::u16string_view key) const { return find(key) != npos; }
  long count() const { return static_cast<long>(entries_.size()); }

  // The key an entry was added under, if any (1-based like item()).
  std::optional<std::u16string> keyAt(long index) const {
    item(index);
    return entries_[static_cast<std::size_t>(index - 1)].key;
  }

  // Enumeration in insertion order.
  class const_iterator {
   public:
    using Inner = typename std::vector<Entry>::const_iterator;
    explicit const_iterator(Inner at) : at_(at) {}
    const Item& operator*() const { return at_->item; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const = default;

   private:
    Inner at_;
  };
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t find(std::u16string_view key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key && *entries_[i].key == key) {
        return i;
      }
    }
    return npos;
  }

  std::vector<Entry> entries_;
};

}  // namespace qv::host
