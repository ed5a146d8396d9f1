#include "control/component/windows/collection_object.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "control/component/windows/module.h"
#include "control/component/windows/window_id_object.h"

namespace qv::control::component::windows {

namespace {

// The ids of the run time's Collection (platform/com/runtime_library.h), whose header cannot
// share a unit with the system's.
constexpr DISPID kCollectionItemId = DISPID_VALUE;
constexpr DISPID kCollectionCountId = 1;
constexpr DISPID kCollectionNewEnumId = DISPID_NEWENUM;

// A view of the records, each wrapped once so that a caller asking twice gets one object.
struct Records {
  std::shared_ptr<const WindowIDCollection> collection;
  std::vector<Ref<IDispatch>> wrapped;

  // A new reference, or null when memory ran out.
  IDispatch* at(long index) {
    const auto& record = collection->item(index);
    auto& slot = wrapped[static_cast<std::size_t>(index - 1)];
    if (!slot) {
      slot = Ref<IDispatch>(wrapRecord(record));
    }
    if (slot) {
      slot->AddRef();
    }
    return slot.get();
  }
};

// Reference counting shared by the two small objects here.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  Counted() = default;
  virtual ~Counted() = default;

  HRESULT answer(REFIID iid, REFIID own, void** out) {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != own) {
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ModuleObject alive_;
};

class Enumerator final : public Counted<IEnumVARIANT> {
 public:
  Enumerator(std::shared_ptr<Records> records, long next)
      : records_(std::move(records)), next_(next) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid, IID_IEnumVARIANT, out);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* values, ULONG* fetched) override {
    if (values == nullptr && count > 0) {
      return E_POINTER;
    }
    ULONG done = 0;
    while (done < count && next_ <= records_->collection->count()) {
      IDispatch* record = records_->at(next_);
      if (record == nullptr) {
        break;
      }
      VariantInit(&values[done]);
      V_VT(&values[done]) = VT_DISPATCH;
      V_DISPATCH(&values[done]) = record;
      ++done;
      ++next_;
    }
    if (fetched != nullptr) {
      *fetched = done;
    }
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const long left = records_->collection->count() - next_ + 1;
    const long skipped = std::min<long>(left, static_cast<long>(count));
    next_ += skipped;
    return skipped == static_cast<long>(count) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) {
      return E_POINTER;
    }
    *copy = new (std::nothrow) Enumerator(records_, next_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<Records> records_;
  long next_;
};

struct Name {
  std::wstring_view text;
  DISPID id;
};
constexpr Name kNames[] = {{L"Item", kCollectionItemId},
                           {L"Count", kCollectionCountId},
                           {L"_NewEnum", kCollectionNewEnumId}};

// Dispatch names match in either case.
bool sameName(std::wstring_view a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (towlower(a[i]) != towlower(b[i])) {
      return false;
    }
  }
  return i == a.size() && b[i] == 0;
}

class CollectionObject final : public Counted<IDispatch> {
 public:
  explicit CollectionObject(std::shared_ptr<const WindowIDCollection> collection)
      : records_(std::make_shared<Records>()) {
    records_->collection = std::move(collection);
    records_->wrapped.resize(static_cast<std::size_t>(records_->collection->count()));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid, IID_IDispatch, out);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) {
      return E_POINTER;
    }
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info == nullptr) {
      return E_POINTER;
    }
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) {
      return E_POINTER;
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
    }
    for (const Name& name : kNames) {
      if (sameName(name.text, names[0])) {
        ids[0] = name.id;
      }
    }
    // Item's one parameter is Index; the others have none.
    for (UINT i = 1; i < count; ++i) {
      if (ids[0] == kCollectionItemId && i == 1 && sameName(L"Index", names[i])) {
        ids[i] = 0;
      } else {
        hr = DISP_E_UNKNOWNNAME;
      }
    }
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

 private:
  std::shared_ptr<Records> records_;
};

HRESULT CollectionObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (result != nullptr) {
    VariantInit(result);
  }
  if (params == nullptr) {
    return E_POINTER;
  }
  if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (params->cNamedArgs > 0 &&
      !(id == kCollectionItemId && params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == 0)) {
    return DISP_E_NONAMEDARGS;
  }
  const UINT wanted = id == kCollectionItemId ? 1 : 0;
  if (id != kCollectionItemId && id != kCollectionCountId && id != kCollectionNewEnumId) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (params->cArgs != wanted) {
    return DISP_E_BADPARAMCOUNT;
  }
  if (id == kCollectionCountId) {
    if (result != nullptr) {
      V_VT(result) = VT_I4;
      V_I4(result) = records_->collection->count();
    }
    return S_OK;
  }
  if (id == kCollectionNewEnumId) {
    auto* enumerator = new (std::nothrow) Enumerator(records_, 1);
    if (enumerator == nullptr) {
      return E_OUTOFMEMORY;
    }
    if (result == nullptr) {
      enumerator->Release();
      return S_OK;
    }
    V_VT(result) = VT_UNKNOWN;
    V_UNKNOWN(result) = enumerator;
    return S_OK;
  }
  // Item: a key when the index is a string, else a position.
  VARIANT index;
  VariantInit(&index);
  HRESULT hr = VariantCopyInd(&index, &params->rgvarg[0]);
  IDispatch* record = nullptr;
  if (SUCCEEDED(hr)) {
    hr = guarded([&]() -> HRESULT {
      if (V_VT(&index) == VT_BSTR) {
        const std::u16string key = fromBstr(V_BSTR(&index));
        const auto& found = records_->collection->item(key);
        for (long i = 1; i <= records_->collection->count(); ++i) {
          if (records_->collection->item(i) == found) {
            record = records_->at(i);
            break;
          }
        }
      } else {
        if (HRESULT changed = VariantChangeType(&index, &index, 0, VT_I4); FAILED(changed)) {
          if (argErr != nullptr) {
            *argErr = 0;
          }
          return DISP_E_TYPEMISMATCH;
        }
        record = records_->at(V_I4(&index));
      }
      return record != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }
  VariantClear(&index);
  if (FAILED(hr)) {
    if (record != nullptr) {
      record->Release();
    }
    if (HRESULT_FACILITY(hr) == FACILITY_CONTROL && excep != nullptr) {
      // The failure's words are in the thread's error information.
      IErrorInfo* info = nullptr;
      *excep = EXCEPINFO{};
      excep->scode = hr;
      if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excep->bstrSource);
        info->GetDescription(&excep->bstrDescription);
        info->Release();
      }
      return DISP_E_EXCEPTION;
    }
    return hr;
  }
  if (result == nullptr) {
    record->Release();
    return S_OK;
  }
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = record;
  return S_OK;
}

}  // namespace

IDispatch* wrapCollection(std::shared_ptr<const WindowIDCollection> collection) {
  if (!collection) {
    return nullptr;
  }
  auto* object = new (std::nothrow) CollectionObject(std::move(collection));
  return object;
}

}  // namespace qv::control::component::windows
