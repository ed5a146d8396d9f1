// The control loading from a container's bag that lacks a name, as containers write bags:
// Read copies the stored value over the caller's variant with VariantCopy, which first frees
// whatever that variant holds, so the control must hand in one that holds nothing.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <utility>

#include "tests/control_component_windows/com_fixture.h"

namespace qv::test::com_windows {
namespace {

class CopyingBag final : public IPropertyBag {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
      *out = static_cast<IPropertyBag*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    // What VariantCopy would free: a string the caller did not mean to give away.
    if (V_VT(value) == VT_BSTR && V_BSTR(value) != nullptr) {
      ++handedAString;
    }
    const auto found = values.find(name);
    if (found == values.end()) {
      return E_INVALIDARG;
    }
    VARIANT stored;
    VariantInit(&stored);
    V_VT(&stored) = VT_BSTR;
    V_BSTR(&stored) = SysAllocString(found->second.c_str());
    V_VT(value) = VT_EMPTY;
    const HRESULT hr = VariantCopy(value, &stored);
    VariantClear(&stored);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

  std::map<std::wstring, std::wstring> values;
  int handedAString = 0;
};

std::wstring targetName(IDispatch* control) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"TargetWindowName")};
  DISPID id = 0;
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                            nullptr, nullptr),
            S_OK);
  std::wstring text = V_VT(&result) == VT_BSTR && V_BSTR(&result) != nullptr
                          ? std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result)))
                          : std::wstring();
  VariantClear(&result);
  return text;
}

TEST(PropertyBagTest, ANameTheBagLacksIsAskedForWithNothingToFreeAndKeepsItsDefault) {
  RegisteredModule module;
  ASSERT_EQ(module.registered(), 0u);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"QuorvaneCTL.Quorvane", &clsid), S_OK);
  IDispatch* control = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            S_OK);
  IPersistPropertyBag* persist = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)),
            S_OK);
  const std::wstring before = targetName(control);

  CopyingBag bag;
  bag.values = {{L"LocalWindowName", L"OnlyLocal"}};
  EXPECT_EQ(persist->Load(&bag, nullptr), S_OK);
  EXPECT_EQ(bag.handedAString, 0);
  EXPECT_EQ(targetName(control), before);

  persist->Release();
  control->Release();
}

}  // namespace
}  // namespace qv::test::com_windows
