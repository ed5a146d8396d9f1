#include "control/component/windows/collection_object.h"

#include <new>
#include <utility>

#include "platform/com/windows/system_collection.h"

#include "control/component/windows/module.h"
#include "control/component/windows/window_id_object.h"

namespace qv::control::component::windows {

namespace {

// The collection's own failures (an index out of range, a key it lacks) reach the caller
// with their number and words.
class Records final : public com::windows::CollectionItems {
 public:
  explicit Records(std::shared_ptr<const WindowIDCollection> collection)
      : collection_(std::move(collection)) {}

  std::int32_t count() const override { return collection_->count(); }
  com::HResult make(std::int32_t position, com::IDispatch** out) override {
    *out = nullptr;
    return guarded([&]() -> com::HResult {
      *out = wrapRecord(collection_->item(position));
      return *out != nullptr ? com::S_OK : com::E_OUTOFMEMORY;
    });
  }
  com::HResult positionOf(std::u16string_view key, std::int32_t* position) override {
    *position = 0;
    return guarded([&]() -> com::HResult {
      const auto& found = collection_->item(key);
      for (std::int32_t i = 1; i <= collection_->count(); ++i) {
        if (collection_->item(i) == found) {
          *position = i;
          return com::S_OK;
        }
      }
      return com::E_OUTOFMEMORY;
    });
  }

 private:
  std::shared_ptr<const WindowIDCollection> collection_;
};

}  // namespace

com::IDispatch* wrapCollection(std::shared_ptr<const WindowIDCollection> collection) {
  if (!collection) {
    return nullptr;
  }
  auto records = std::make_shared<Records>(std::move(collection));
  return com::windows::makeSystemCollection(std::move(records));
}

}  // namespace qv::control::component::windows
