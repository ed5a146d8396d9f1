#include "platform/qt/control_site.h"

#include <QEvent>
#include <QGuiApplication>

#include "platform/com/activation.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/host/host_error.h"
#include "platform/host/intrinsics.h"
#include "platform/host/utf.h"
#include "platform/qt/late_bound.h"

namespace qv::qt {

using com::HResult;
using com::IQvControl;
using com::IQvControlSite;
using com::IQvPropertyBag;

namespace {

std::string hex(std::int64_t value) {
  return com::formatHResult(static_cast<HResult>(value));
}

// A bag that stores what it is given: the control has already left out values equal to
// their defaults, and this bag must not apply a default of its own.
void storeAlways(host::PropertyBag& bag, std::u16string_view name, std::u16string_view value) {
  std::u16string never(value);
  never.push_back(u'\x01');
  bag.write(name, value, never);
}

class BagObject final : public com::ComObject<com::IQvPropertyBag> {
 public:
  BagObject() = default;
  explicit BagObject(host::PropertyBag bag) : bag_(std::move(bag)) {}

  const host::PropertyBag& bag() const { return bag_; }

  HResult Read(const char16_t* name, com::BSTR* value) override {
    if (value == nullptr) {
      return com::E_POINTER;
    }
    *value = nullptr;
    if (name == nullptr) {
      return com::E_INVALIDARG;
    }
    if (!bag_.contains(name)) {
      return com::S_FALSE;
    }
    *value = com::sysAllocString(bag_.read(name, u""));
    return com::S_OK;
  }
  HResult Write(const char16_t* name, const char16_t* value) override {
    if (name == nullptr) {
      return com::E_INVALIDARG;
    }
    storeAlways(bag_, name, value != nullptr ? std::u16string_view(value) : std::u16string_view());
    return com::S_OK;
  }
  HResult GetCount(std::uint32_t* count) override {
    if (count == nullptr) {
      return com::E_POINTER;
    }
    *count = static_cast<std::uint32_t>(bag_.size());
    return com::S_OK;
  }
  HResult GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) override {
    if (name == nullptr || value == nullptr) {
      return com::E_POINTER;
    }
    *name = nullptr;
    *value = nullptr;
    if (index >= bag_.size()) {
      return com::E_INVALIDARG;
    }
    auto entry = bag_.entries().begin();
    std::advance(entry, index);
    *name = com::sysAllocString(entry->first);
    *value = com::sysAllocString(entry->second);
    return com::S_OK;
  }

 private:
  host::PropertyBag bag_;
};

bool formHasDesktopWindow() {
  // Only a form shown by Qt's X11 platform has a window that the window system can walk;
  // offscreen and in-process desktops get a hidden stand-in of the run time's own.
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         winsys::activeWindowSystem().name() == "x11";
}

}  // namespace

class ControlSite::Impl {
 public:
  class Site;
  class Sink;

  ~Impl();

  HResult step(HResult hr, const char* what, std::string* message) const;
  winsys::Hwnd nativeParent();
  winsys::Hwnd holdingWindow();
  void reparent(winsys::Hwnd parent);
  [[noreturn]] void fail(HResult hr, const com::ExcepInfo& excep, com::DispId id,
                         const char* what) const;

  ControlSite* owner = nullptr;
  QPointer<QWidget> form;
  std::u16string name;
  bool userMode = true;
  bool visible = true;
  std::vector<std::u16string> changes;
  com::ComPtr<com::IQvControl> control;
  com::ComPtr<com::IDispatch> dispatch;
  com::ComPtr<Site> site;
  com::ComPtr<Sink> sink;
  com::ComPtr<com::IConnectionPoint> point;
  std::uint32_t cookie = 0;
  winsys::Hwnd parent = 0;
  winsys::Hwnd holding = 0;
};

class ControlSite::Impl::Site final : public com::ComObject<com::IQvControlSite> {
 public:
  explicit Site(Impl* impl) : impl_(impl) {}
  // The control may keep its reference after the form has gone.
  void detach() { impl_ = nullptr; }

  HResult GetAmbientDisplayName(com::BSTR* name) override {
    if (name == nullptr) {
      return com::E_POINTER;
    }
    *name = com::sysAllocString(impl_ != nullptr ? impl_->name : std::u16string());
    return com::S_OK;
  }
  HResult GetAmbientUserMode(com::VariantBool* userMode) override {
    if (userMode == nullptr) {
      return com::E_POINTER;
    }
    *userMode = (impl_ == nullptr || impl_->userMode) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    return com::S_OK;
  }
  HResult SetExtenderProperty(const char16_t* name, com::VariantBool value) override {
    if (name == nullptr) {
      return com::E_INVALIDARG;
    }
    if (impl_ != nullptr && std::u16string_view(name) == u"Visible") {
      impl_->visible = value != com::VARIANT_FALSE;
    }
    return com::S_OK;
  }
  HResult OnPropertyChanged(const char16_t* name) override {
    if (name == nullptr) {
      return com::E_INVALIDARG;
    }
    if (impl_ != nullptr) {
      impl_->changes.emplace_back(name);
      emit impl_->owner->propertyChanged(QString::fromStdU16String(name));
    }
    return com::S_OK;
  }

 private:
  Impl* impl_;
};

class ControlSite::Impl::Sink final : public com::ComObject<com::IDispatch> {
 public:
  Sink(Impl* impl, const com::Guid& eventIid) : impl_(impl), eventIid_(eventIid) {}
  void detach() { impl_ = nullptr; }

  // A source hands events to whatever answers its event identifier with IDispatch.
  HResult QueryInterface(const com::Guid& iid, void** out) override {
    if (out == nullptr) {
      return com::E_POINTER;
    }
    *out = nullptr;
    if (iid == com::IUnknown::kIid || iid == com::IDispatch::kIid || iid == eventIid_) {
      AddRef();
      *out = static_cast<com::IDispatch*>(this);
      return com::S_OK;
    }
    return com::E_NOINTERFACE;
  }
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) {
      return com::E_POINTER;
    }
    *count = 0;
    return com::S_OK;
  }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** typeInfo) override {
    if (typeInfo == nullptr) {
      return com::E_POINTER;
    }
    *typeInfo = nullptr;
    return com::E_NOTIMPL;
  }
  HResult GetIDsOfNames(const com::Guid&, const char16_t* const*, std::uint32_t count,
                        std::uint32_t, com::DispId* ids) override {
    for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) {
      ids[i] = -1;
    }
    return com::DISP_E_UNKNOWNNAME;
  }
  HResult Invoke(com::DispId id, const com::Guid&, std::uint32_t, std::uint16_t,
                 com::DispParams* params, com::Variant* result, com::ExcepInfo*,
                 std::uint32_t*) override {
    if (result != nullptr) {
      result->clear();
    }
    QVariantList args;
    if (params != nullptr && params->rgvarg != nullptr) {
      // Dispatch arguments arrive last first.
      for (std::uint32_t i = params->cArgs; i > 0; --i) {
        args.push_back(toQVariant(params->rgvarg[i - 1]));
      }
    }
    if (impl_ != nullptr) {
      emit impl_->owner->eventRaised(id, args);
    }
    return com::S_OK;
  }

 private:
  Impl* impl_;
  com::Guid eventIid_;
};

ControlSite::Impl::~Impl() {
  if (point && cookie != 0) {
    point->Unadvise(cookie);
  }
  if (control) {
    control->Close();
  }
  if (site) {
    site->detach();
  }
  if (sink) {
    sink->detach();
  }
  point.reset();
  dispatch.reset();
  control.reset();
  if (holding != 0) {
    winsys::activeWindowSystem().destroyWindow(holding);
  }
}

HResult ControlSite::Impl::step(HResult hr, const char* what, std::string* message) const {
  if (com::FAILED(hr) && message != nullptr) {
    *message = "qt: " + host::toUtf8(name) + ": the control failed " + what + " (" + hex(hr) + ")";
  }
  return hr;
}

winsys::Hwnd ControlSite::Impl::holdingWindow() {
  if (holding == 0) {
    const QString caption = form != nullptr ? form->windowTitle() : QString();
    holding = winsys::activeWindowSystem().createWindow(
        {std::string(host::kClassPrefix) + "FormDC", caption.toStdString()});
  }
  return holding;
}

winsys::Hwnd ControlSite::Impl::nativeParent() {
  if (form != nullptr && formHasDesktopWindow()) {
    return static_cast<winsys::Hwnd>(form->winId());
  }
  return holdingWindow();
}

void ControlSite::Impl::reparent(winsys::Hwnd window) {
  if (window == parent || !control) {
    return;
  }
  if (com::SUCCEEDED(control->SetSite(site.get(), window))) {
    parent = window;
  }
}

void ControlSite::Impl::fail(HResult hr, const com::ExcepInfo& excep, com::DispId id,
                             const char* what) const {
  raiseCallFailure(hr, excep, "qt: " + host::toUtf8(name) + ": " + what + " " + hex(id));
}

com::Result<std::unique_ptr<ControlSite>> ControlSite::create(QWidget* form, std::u16string name,
                                                              const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->form = form;
  impl->name = std::move(name);
  impl->userMode = options.userMode;

  std::string message;
  HResult hr =
      com::createByProgId(options.progId, com::IQvControl::kIid, impl->control.putVoid(), &message);
  if (com::FAILED(hr)) {
    return com::Error{hr, message.empty() ? "qt: cannot create " + host::toUtf8(options.progId) +
                                                " (" + hex(hr) + ")"
                                          : message};
  }
  impl->dispatch = impl->control.as<com::IDispatch>();
  if (!impl->dispatch) {
    impl->control->Close();
    return com::Error{com::E_NOINTERFACE,
                      "qt: " + host::toUtf8(options.progId) + " offers no dispatch interface"};
  }

  // The site object refers back to the Impl, which the ControlSite then owns.
  Impl* d = impl.get();
  std::unique_ptr<ControlSite> control(new ControlSite(std::move(impl)));
  d->owner = control.get();
  d->site = com::makeObject<Impl::Site>(d);

  const winsys::Hwnd parent = d->nativeParent();
  if (com::FAILED(d->step(d->control->SetSite(d->site.get(), parent), "SetSite", &message))) {
    return com::Error{com::E_FAIL, message};
  }
  d->parent = parent;

  // Connect before loading: a control may raise events as soon as it has its names.
  if (auto container = d->control.as<com::IConnectionPointContainer>()) {
    d->sink = com::makeObject<Impl::Sink>(d, options.eventIid);
    if (com::SUCCEEDED(container->FindConnectionPoint(options.eventIid, d->point.put()))) {
      if (com::FAILED(d->point->Advise(d->sink.get(), &d->cookie))) {
        d->cookie = 0;
      }
    }
  }

  if (options.saved != nullptr) {
    auto bag = com::makeObject<BagObject>(*options.saved);
    hr = d->step(d->control->Load(bag.get()), "Load", &message);
  } else {
    hr = d->step(d->control->InitNew(), "InitNew", &message);
  }
  if (com::SUCCEEDED(hr)) {
    hr = d->step(d->control->Show(), "Show", &message);
  }
  if (com::FAILED(hr)) {
    return com::Error{hr, message};
  }
  if (form != nullptr) {
    form->installEventFilter(control.get());
  }
  return control;
}

ControlSite::ControlSite(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

ControlSite::~ControlSite() {
  if (d_->form != nullptr) {
    d_->form->removeEventFilter(this);
  }
}

bool ControlSite::eventFilter(QObject* watched, QEvent* event) {
  if (watched == d_->form && event->type() == QEvent::WinIdChange && formHasDesktopWindow()) {
    // A form whose native window is replaced would take the published tree down with the
    // old window; follow the new one, or park the tree while there is none.
    const WId native = d_->form->internalWinId();
    d_->reparent(native != 0 ? static_cast<winsys::Hwnd>(native) : d_->holdingWindow());
  }
  return QObject::eventFilter(watched, event);
}

const std::u16string& ControlSite::name() const {
  return d_->name;
}

QWidget* ControlSite::form() const {
  return d_->form;
}

com::IDispatch* ControlSite::dispatch() const {
  return d_->dispatch.get();
}

winsys::Hwnd ControlSite::hostWindow() const {
  std::int32_t window = 0;
  if (d_->control && com::FAILED(d_->control->GetWindow(&window))) {
    window = 0;
  }
  return window;
}

winsys::Hwnd ControlSite::parentWindow() const {
  return d_->parent;
}

bool ControlSite::visible() const {
  return d_->visible;
}

const std::vector<std::u16string>& ControlSite::propertyChanges() const {
  return d_->changes;
}

com::Variant ControlSite::getVariant(com::DispId id) {
  com::Variant result;
  com::ExcepInfo excep;
  const HResult hr = com::getProperty(d_->dispatch.get(), id, &result, &excep);
  if (com::FAILED(hr)) {
    d_->fail(hr, excep, id, "reading property");
  }
  return result;
}

void ControlSite::putVariant(com::DispId id, com::Variant value) {
  com::ExcepInfo excep;
  const HResult hr = com::putProperty(d_->dispatch.get(), id, std::move(value), &excep);
  if (com::FAILED(hr)) {
    d_->fail(hr, excep, id, "writing property");
  }
}

com::Variant ControlSite::callVariant(com::DispId id, std::vector<com::Variant> args) {
  com::Variant result;
  com::ExcepInfo excep;
  const HResult hr = com::invokeMethod(d_->dispatch.get(), id, std::move(args), &result, &excep);
  if (com::FAILED(hr)) {
    d_->fail(hr, excep, id, "calling method");
  }
  return result;
}

QVariant ControlSite::get(com::DispId id) {
  return toQVariant(getVariant(id));
}

void ControlSite::put(com::DispId id, const QVariant& value) {
  putVariant(id, toVariant(value));
}

QVariant ControlSite::call(com::DispId id, const QVariantList& args) {
  std::vector<com::Variant> converted;
  converted.reserve(static_cast<std::size_t>(args.size()));
  for (const QVariant& arg : args) {
    converted.push_back(toVariant(arg));
  }
  return toQVariant(callVariant(id, std::move(converted)));
}

std::u16string ControlSite::getString(com::DispId id) {
  const com::Variant value = getVariant(id);
  return value.asString().value_or(std::u16string());
}

void ControlSite::putString(com::DispId id, std::u16string_view value) {
  putVariant(id, com::Variant::fromString(value));
}

host::PropertyBag ControlSite::save() {
  auto bag = com::makeObject<BagObject>();
  const HResult hr = d_->control->Save(bag.get());
  if (com::FAILED(hr)) {
    throw host::HostError(
        hr, "qt: " + host::toUtf8(d_->name) + ": the control failed Save (" + hex(hr) + ")");
  }
  return bag->bag();
}

void ControlSite::rename(std::u16string name, std::u16string_view notified) {
  d_->name = std::move(name);
  const std::u16string property(notified);
  d_->control->AmbientChanged(property.c_str());
}

QVariant toQVariant(const com::Variant& raw) {
  const com::Variant value = raw.dereferenced();
  switch (value.type()) {
    case com::VT_BSTR:
      return QString::fromStdU16String(value.asString().value_or(std::u16string()));
    case com::VT_BOOL:
      return value.boolVal != com::VARIANT_FALSE;
    case com::VT_I2:
      return static_cast<int>(value.iVal);
    case com::VT_I4:
      return static_cast<int>(value.lVal);
    case com::VT_DISPATCH:
      return QVariant::fromValue(DispatchRef{com::ComPtr<com::IDispatch>(value.pdispVal)});
    case com::VT_UNKNOWN: {
      com::ComPtr<com::IDispatch> object;
      if (value.punkVal != nullptr) {
        value.punkVal->QueryInterface(com::IDispatch::kIid, object.putVoid());
      }
      return QVariant::fromValue(DispatchRef{object});
    }
    default:
      return {};
  }
}

com::Variant toVariant(const QVariant& value) {
  if (value.canConvert<DispatchRef>() && value.metaType() == QMetaType::fromType<DispatchRef>()) {
    return com::Variant::fromDispatch(value.value<DispatchRef>().object.get());
  }
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return com::Variant::fromBool(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
      return com::Variant::fromI4(value.toInt());
    case QMetaType::QString:
      return com::Variant::fromString(value.toString().toStdU16String());
    default:
      return {};
  }
}

}  // namespace qv::qt
