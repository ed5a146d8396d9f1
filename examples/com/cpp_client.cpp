// A C++ COM client of QuorvaneCTL: it creates two controls by their ProgID, names them,
// listens to the receiver's events through a connection point and sends it one text by name.
// Members are found by name (GetIDsOfNames) and the event interface by asking the control
// (IProvideClassInfo2), so the ProgID is the only thing this program knows of the control.
//   cpp_client.exe     prints "MessageReceived: hello from C++", exits 0 when it arrived
#include <windows.h>
// After windows.h, which they need.
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

namespace {

// Prints every event it hears; the one argument of both events is a string.
class Sink final : public IDispatch {
 public:
  explicit Sink(const IID& events) : events_(events) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != events_) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (params->cArgs == 1 && V_VT(&params->rgvarg[0]) == VT_BSTR) {
      // MessageReceived is event 1, ACKRequested event 2.
      std::printf("%s: %ls\n", id == 1 ? "MessageReceived" : "ACKRequested",
                  V_BSTR(&params->rgvarg[0]));
      ++heard;
    }
    return S_OK;
  }

  int heard = 0;

 private:
  IID events_;
};

DISPID idOf(IDispatch* object, const wchar_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

HRESULT setText(IDispatch* object, const wchar_t* property, const wchar_t* text) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocString(text);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  const HRESULT hr = object->Invoke(idOf(object, property), IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  VariantClear(&value);
  return hr;
}

// SendCmdString(text): True when a control of the target name was found.
bool send(IDispatch* object, const wchar_t* text) {
  VARIANT arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_BSTR;
  V_BSTR(&arg) = SysAllocString(text);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT found;
  VariantInit(&found);
  const HRESULT hr = object->Invoke(idOf(object, L"SendCmdString"), IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_METHOD, &params, &found, nullptr, nullptr);
  VariantClear(&arg);
  return SUCCEEDED(hr) && V_VT(&found) == VT_BOOL && V_BOOL(&found) == VARIANT_TRUE;
}

IDispatch* create() {
  CLSID clsid{};
  IDispatch* control = nullptr;
  if (FAILED(CLSIDFromProgID(L"QuorvaneCTL.Quorvane", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&control)))) {
    std::fprintf(stderr, "cpp_client: QuorvaneCTL.Quorvane is not registered (regsvr32)\n");
    return nullptr;
  }
  return control;
}

int run() {
  IDispatch* receiver = create();
  IDispatch* sender = create();
  if (receiver == nullptr || sender == nullptr) {
    return 1;
  }
  setText(receiver, L"LocalWindowName", L"CppReceiver");
  setText(sender, L"LocalWindowName", L"CppSender");
  setText(sender, L"TargetWindowName", L"CppReceiver");

  // The control names its event interface; the sink answers to it.
  IProvideClassInfo2* info = nullptr;
  IID events{};
  receiver->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info));
  info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
  info->Release();
  Sink sink(events);
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  receiver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  container->FindConnectionPoint(events, &point);
  point->Advise(&sink, &cookie);
  container->Release();

  // The event has been raised by the time the call returns.
  const bool found = send(sender, L"hello from C++");
  point->Unadvise(cookie);
  point->Release();
  sender->Release();
  receiver->Release();
  if (!found || sink.heard != 1) {
    std::fprintf(stderr, "cpp_client: the text did not arrive\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return 1;
  }
  const int status = run();
  CoUninitialize();
  return status;
}
