#include "control/component/collection_object.h"

#include <vector>

#include "control/component/ids.h"
#include "control/component/module_lifetime.h"
#include "control/component/window_id_object.h"

namespace qv::control::component {

using namespace com;

namespace {

class ICollection : public IDispatch {
 public:
  using Base = IDispatch;
  static constexpr Guid kIid = kRuntimeCollectionIid;

 protected:
  // Protected and non-virtual, so nobody can delete an object through this interface; its lifetime
  // belongs to the reference count.
  ~ICollection() = default;
};

// A view of the records, each wrapped once so that a caller asking twice gets one object.
struct Records {
  std::shared_ptr<const WindowIDCollection> collection;
  std::vector<ComPtr<IDispatch>> wrapped;

  ComPtr<IDispatch> at(long index) {
    const auto& record = collection->item(index);
    auto& slot = wrapped[static_cast<std::size_t>(index - 1)];
    if (!slot) {
      slot = wrapWindowID(record);
    }
    return slot;
  }
};

class Enumerator final : public ComObject<IEnumVARIANT> {
 public:
  Enumerator(std::shared_ptr<Records> records, long next)
      : records_(std::move(records)), next_(next) {}

  HResult Next(std::uint32_t count, Variant* values, std::uint32_t* fetched) override {
    if (values == nullptr && count > 0) {
      return E_POINTER;
    }
    std::uint32_t done = 0;
    while (done < count && next_ <= records_->collection->count()) {
      values[done] = Variant::fromDispatch(records_->at(next_).get());
      ++done;
      ++next_;
    }
    if (fetched != nullptr) {
      *fetched = done;
    }
    return done == count ? S_OK : S_FALSE;
  }
  HResult Skip(std::uint32_t count) override {
    const long left = records_->collection->count() - next_ + 1;
    const bool enough = static_cast<long>(count) <= left;
    next_ += enough ? static_cast<long>(count) : left;
    return enough ? S_OK : S_FALSE;
  }
  HResult Reset() override {
    next_ = 1;
    return S_OK;
  }
  HResult Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) {
      return E_POINTER;
    }
    *copy = makeObject<Enumerator>(records_, next_).detach();
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<Records> records_;
  long next_;
  ModuleObject alive_{moduleLifetime()};
};

class CollectionObject final : public ComObject<DispatchImpl<CollectionObject, ICollection>> {
 public:
  explicit CollectionObject(std::shared_ptr<const WindowIDCollection> collection)
      : records_(std::make_shared<Records>()) {
    // The count must be read before the next line moves the pointer away.
    records_->wrapped.resize(static_cast<std::size_t>(collection->count()));
    records_->collection = std::move(collection);
  }

  static const DispatchTable<CollectionObject>& dispatchTable();

  Records& records() { return *records_; }
  ComPtr<IEnumVARIANT> enumerator() {
    ComPtr<Enumerator> made = makeObject<Enumerator>(records_, 1);
    return ComPtr<IEnumVARIANT>(made.get());
  }

 private:
  std::shared_ptr<Records> records_;
  ModuleObject alive_{moduleLifetime()};
};

// The rows are the run time's descriptions of its Collection, in its order.
using runtime::kCollectionMembers;

constexpr DispatchMember<CollectionObject> kCollectionRows[] = {
    {kCollectionMembers[0],
     [](CollectionObject& self, DispArgs& args, Variant& result) {
       // A string is a key; anything else reads as a 1-based index.
       const Variant& index = args[0];
       Records& records = self.records();
       long at = 0;
       if (index.vt == VT_BSTR) {
         const std::u16string key = args.string(0);
         const auto& wanted = records.collection->item(key);
         for (long i = 1; i <= records.collection->count(); ++i) {
           if (records.collection->item(i) == wanted) {
             at = i;
           }
         }
       } else {
         const std::optional<std::int32_t> number = index.asInt();
         if (!number) {
           return DISP_E_TYPEMISMATCH;
         }
         at = *number;
       }
       result = Variant::fromDispatch(records.at(at).get());
       return S_OK;
     }},
    {kCollectionMembers[1],
     [](CollectionObject& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(static_cast<std::int32_t>(self.records().collection->count()));
       return S_OK;
     }},
    {kCollectionMembers[2],
     [](CollectionObject& self, DispArgs&, Variant& result) {
       ComPtr<IEnumVARIANT> enumerator = self.enumerator();
       if (!enumerator) {
         return E_OUTOFMEMORY;
       }
       result = Variant::fromUnknown(enumerator.get());
       return S_OK;
     }},
};

// Catches a missing or extra row at compile time, but not two rows swapped.
static_assert(std::size(kCollectionRows) == std::size(kCollectionMembers));

const DispatchTable<CollectionObject>& CollectionObject::dispatchTable() {
  static constexpr DispatchTable<CollectionObject> kTable(kCollectionRows, u"Collection");
  return kTable;
}

}  // namespace

// Builds the type description from the same rows that answer the calls, so the two cannot drift
// apart.
std::vector<typelib::Member> collectionTypeMembers() {
  return typelib::membersFromTable<CollectionObject>(kCollectionRows,
                                                     typelib::TypeKind::DispInterface);
}

ComPtr<IDispatch> wrapCollection(std::shared_ptr<const WindowIDCollection> collection) {
  if (!collection) {
    return nullptr;
  }
  ComPtr<CollectionObject> object = makeObject<CollectionObject>(std::move(collection));
  return ComPtr<IDispatch>(object.get());
}

}  // namespace qv::control::component
