// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/system_collection.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/windows/counted.h"
#include "platform/com/windows/server_module.h"
#include "platform/com/windows/system_string.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

namespace qv::com::windows {

namespace {

// The ids of the run time's Collection (platform/com/runtime_library.h), whose header cannot
// share a unit with the system's.
constexpr DISPID kCollectionItemId = DISPID_VALUE;
constexpr DISPID kCollectionCountId = 1;
constexpr DISPID kCollectionNewEnumId = DISPID_NEWENUM;

// The items, each made once.
struct Records {
  std::shared_ptr<CollectionItems> items;
  std::vector<::IDispatch*> made;

  Records(std::shared_ptr<CollectionItems> source)
      : items(std::move(source)), made(static_cast<std::size_t>(items->count()), nullptr) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  ~Records() {
    for (::IDispatch* object : made) {
      if (object != nullptr) {
        object->Release();
      }
    }
  }

  // A new reference to the item at the position.
  HRESULT at(std::int32_t position, ::IDispatch** out) {
    *out = nullptr;
    if (position < 1 || position > static_cast<std::int32_t>(made.size())) {
      // Out of range: the collection fails it with its own words.
      com::IDispatch* none = nullptr;
      const HRESULT hr = items->make(position, &none);
      if (none != nullptr) {
        none->Release();
      }
      return FAILED(hr) ? hr : DISP_E_BADINDEX;
    }
    ::IDispatch*& slot = made[static_cast<std::size_t>(position - 1)];
    if (slot == nullptr) {
      com::IDispatch* object = nullptr;
      if (const HRESULT hr = items->make(position, &object); FAILED(hr)) {
        return hr;
      }
      if (object == nullptr) {
        return E_OUTOFMEMORY;
      }
      slot = reinterpret_cast<::IDispatch*>(object);
    }
    slot->AddRef();
    *out = slot;
    return S_OK;
  }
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
    while (done < count && next_ <= records_->items->count()) {
      ::IDispatch* record = nullptr;
      if (FAILED(records_->at(next_, &record))) {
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
    const long left = records_->items->count() - next_ + 1;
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

class CollectionObject final : public Counted<::IDispatch> {
 public:
  explicit CollectionObject(std::shared_ptr<CollectionItems> items)
      : records_(std::make_shared<Records>(std::move(items))) {}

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
  HRESULT item(VARIANT& index, ::IDispatch** record, UINT* argErr);

  std::shared_ptr<Records> records_;
};

// Item: a key when the index is a string, else a position.
HRESULT CollectionObject::item(VARIANT& index, ::IDispatch** record, UINT* argErr) {
  if (V_VT(&index) == VT_BSTR) {
    std::int32_t position = 0;
    const std::u16string key = fromSystemString(reinterpret_cast<BSTR>(V_BSTR(&index)));
    if (const HRESULT hr = records_->items->positionOf(key, &position); FAILED(hr)) {
      return hr;
    }
    return records_->at(position, record);
  }
  if (FAILED(VariantChangeType(&index, &index, 0, VT_I4))) {
    if (argErr != nullptr) {
      *argErr = 0;
    }
    return DISP_E_TYPEMISMATCH;
  }
  return records_->at(V_I4(&index), record);
}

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
      V_I4(result) = records_->items->count();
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
  VARIANT index;
  VariantInit(&index);
  HRESULT hr = VariantCopyInd(&index, &params->rgvarg[0]);
  ::IDispatch* record = nullptr;
  if (SUCCEEDED(hr)) {
    hr = item(index, &record, argErr);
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

IDispatch* makeSystemCollection(std::shared_ptr<CollectionItems> items) {
  if (!items) {
    return nullptr;
  }
  auto* object = new (std::nothrow) CollectionObject(std::move(items));
  return reinterpret_cast<IDispatch*>(static_cast<::IDispatch*>(object));
}

}  // namespace qv::com::windows
