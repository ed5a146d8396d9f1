/*
 * Creates a control from its ProgID, sites it under a native window and drives it through
 * IDispatch. create runs the lifecycle in a fixed order: site, connect events, load or initialise,
 * show, then watch the form. Calls from the control come back through the site object and the
 * event sink into Impl, which emits them as signals of the ControlSite. Impl also owns the
 * references and the fallback parent window, and its destructor undoes the lifecycle. Failures in
 * create are returned as a Result, while failed member calls afterwards throw.
 */
#include "platform/qt/control_site.h"

#include <QEvent>
#include <QGuiApplication>

#include "platform/base/utf.h"
#include "platform/com/activation.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/host/host_error.h"
#include "platform/host/intrinsics.h"
#include "platform/qt/late_bound.h"
#include "platform/qt/site_objects.h"

namespace qv::qt {

using com::HResult;
using com::IQvControl;

namespace {

std::string hex(std::int64_t value) {
  return com::formatHResult(static_cast<HResult>(value));
}

bool formHasDesktopWindow() {
  // Only a form that Qt shows on the window system's own platform has a window that the
  // window system can walk; offscreen and in-process desktops get a hidden stand-in of the
  // run time's own.
  const std::string_view platform = winsys::activeWindowSystem().toolkitPlatform();
  // An empty platform name means that no Qt platform matches, so the form's own window id is not
  // used as a parent.
  return !platform.empty() &&
         QGuiApplication::platformName() ==
             QLatin1String(platform.data(), static_cast<qsizetype>(platform.size()));
}

}  // namespace

// The state behind a ControlSite, and the receiver of what the control reports. SiteObject and
// EventSink hold a pointer to it, so it lives on the heap and keeps its address when create hands
// it to the ControlSite.
class ControlSite::Impl final : public SiteOwner {
 public:
  ~Impl();

  std::u16string ambientDisplayName() const override { return name; }
  bool ambientUserMode() const override { return userMode; }
  void extenderVisible(bool shown) override { visible = shown; }
  void propertyChanged(std::u16string_view changed) override {
    // Recorded before the signal, so a slot that reads propertyChanges() already finds this entry.
    changes.emplace_back(changed);
    emit owner->propertyChanged(QString::fromStdU16String(std::u16string(changed)));
  }
  void eventRaised(com::DispId id, const QVariantList& args) override {
    emit owner->eventRaised(id, args);
  }

  HResult step(HResult hr, const char* what, std::string* message) const;
  winsys::Hwnd nativeParent();
  winsys::Hwnd holdingWindow();
  void reparent(winsys::Hwnd parent);
  [[noreturn]] void fail(HResult hr, const com::ExcepInfo& excep, com::DispId id,
                         const char* what) const;
  com::ComPtr<com::IDispatch> interfaceOf(const com::Guid& iid) const;

  // Set in create before the site object and the sink exist, because the control may call back
  // during SetSite and the signals are emitted through this pointer.
  ControlSite* owner = nullptr;
  // Turns null by itself when the form is destroyed, hence the null checks before each use.
  QPointer<QWidget> form;
  std::u16string name;
  bool userMode = true;
  bool visible = true;
  std::vector<std::u16string> changes;
  com::ComPtr<com::IQvControl> control;
  com::ComPtr<com::IDispatch> dispatch;
  com::ComPtr<SiteObject> site;
  com::ComPtr<EventSink> sink;
  com::ComPtr<com::IConnectionPoint> point;
  // Zero means no event connection, and the destructor then skips Unadvise.
  std::uint32_t cookie = 0;
  // The window the control last accepted in SetSite; a refused reparent leaves it unchanged.
  winsys::Hwnd parent = 0;
  // Made by holdingWindow on first need and owned here; zero until then.
  winsys::Hwnd holding = 0;
};

// Takes the control down in order: events are disconnected first, then the control is closed while
// its site still answers, and only then are the site and sink detached. They are reference counted
// and the control may still hold them, so they must let go of this Impl before it is gone. A
// create that fails after siting began also ends here.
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
  // Last, because the control's window may still be parented under this one until the control is
  // closed and released.
  if (holding != 0) {
    winsys::activeWindowSystem().destroyWindow(holding);
  }
}

// Passes hr through so that a lifecycle call can be wrapped in place; the message is written only
// on failure, so it names the step that failed.
HResult ControlSite::Impl::step(HResult hr, const char* what, std::string* message) const {
  if (com::FAILED(hr) && message != nullptr) {
    *message = "qt: " + base::toUtf8(name) + ": the control failed " + what + " (" + hex(hr) + ")";
  }
  return hr;
}

// Creates the window once and returns the same one afterwards. The caption is the form's title at
// that moment; later title changes are not copied.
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
    // winId() makes Qt create the native window if the form has none yet, so a form that was never
    // shown can still be a parent.
    return static_cast<winsys::Hwnd>(form->winId());
  }
  return holdingWindow();
}

void ControlSite::Impl::reparent(winsys::Hwnd window) {
  if (window == parent || !control) {
    return;
  }
  // The same site object is passed again; only the window differs. The new parent is stored only
  // on success, so a later call with the refused window tries again.
  if (com::SUCCEEDED(control->SetSite(site.get(), window))) {
    parent = window;
  }
}

// Throws and never returns, which is why the callers have no return after it. The message carries
// the control's name, the action and the dispatch id in hexadecimal.
void ControlSite::Impl::fail(HResult hr, const com::ExcepInfo& excep, com::DispId id,
                             const char* what) const {
  raiseCallFailure(hr, excep, "qt: " + base::toUtf8(name) + ": " + what + " " + hex(id));
}

// Returns a counted reference, so the interface stays alive for the caller's whole call. Without a
// control it fails with E_UNEXPECTED.
com::ComPtr<com::IDispatch> ControlSite::Impl::interfaceOf(const com::Guid& iid) const {
  com::ComPtr<com::IDispatch> members;
  const HResult hr = control ? control->QueryInterface(iid, members.putVoid()) : com::E_UNEXPECTED;
  if (com::FAILED(hr)) {
    raiseCallFailure(hr, com::ExcepInfo{},
                     "qt: " + base::toUtf8(name) + ": asking for interface " + iid.toString());
  }
  return members;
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
    return com::Error{hr, message.empty() ? "qt: cannot create " + base::toUtf8(options.progId) +
                                                " (" + hex(hr) + ")"
                                          : message};
  }
  // Property and method access goes through this interface, so a control without it is refused
  // before it is sited.
  impl->dispatch = impl->control.as<com::IDispatch>();
  if (!impl->dispatch) {
    impl->control->Close();
    return com::Error{com::E_NOINTERFACE,
                      "qt: " + base::toUtf8(options.progId) + " offers no dispatch interface"};
  }

  // The site object refers back to the Impl, which the ControlSite then owns.
  Impl* d = impl.get();
  std::unique_ptr<ControlSite> control(new ControlSite(std::move(impl)));
  d->owner = control.get();
  d->site = com::makeObject<SiteObject>(d);

  const winsys::Hwnd parent = d->nativeParent();
  if (com::FAILED(d->step(d->control->SetSite(d->site.get(), parent), "SetSite", &message))) {
    return com::Error{com::E_FAIL, message};
  }
  // Recorded so that reparent can tell a real change of window from a repeated one.
  d->parent = parent;

  // Connect before loading: a control may raise events as soon as it has its names.
  if (auto container = d->control.as<com::IConnectionPointContainer>()) {
    d->sink = com::makeObject<EventSink>(d, options.eventIid);
    // A missing connection point or a refused Advise is not an error: the control is still hosted,
    // only without events.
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
  // Show runs only after a successful load, and hr keeps the first failure: if Load fails, Show is
  // skipped and the message names Load.
  if (com::SUCCEEDED(hr)) {
    hr = d->step(d->control->Show(), "Show", &message);
  }
  if (com::FAILED(hr)) {
    return com::Error{hr, message};
  }
  // Installed last, since winId() in nativeParent may itself raise a WinIdChange, which needs no
  // reparenting. A null form is allowed and leaves the control in the holding window.
  if (form != nullptr) {
    form->installEventFilter(control.get());
  }
  return control;
}

ControlSite::ControlSite(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

ControlSite::~ControlSite() {
  // The filter goes first, so no window change reaches reparent while the Impl, destroyed after
  // this body, closes the control.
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

// Asks the control each time instead of caching; a failed GetWindow gives 0.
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

// Same as the plain read, but on an interface fetched for this one call; `members` holds it until
// the value has been read.
com::Variant ControlSite::getVariant(const com::Guid& iid, com::DispId id) {
  const com::ComPtr<com::IDispatch> members = d_->interfaceOf(iid);
  com::Variant result;
  com::ExcepInfo excep;
  const HResult hr = com::getProperty(members.get(), id, &result, &excep);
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

QVariant ControlSite::get(const com::Guid& iid, com::DispId id) {
  return toQVariant(getVariant(iid, id));
}

void ControlSite::put(com::DispId id, const QVariant& value) {
  putVariant(id, toVariant(value));
}

QVariant ControlSite::call(com::DispId id, const QVariantList& args) {
  std::vector<com::Variant> converted;
  // The arguments are converted in list order and all before the call, so the control sees either
  // the complete list or nothing.
  converted.reserve(static_cast<std::size_t>(args.size()));
  for (const QVariant& arg : args) {
    converted.push_back(toVariant(arg));
  }
  return toQVariant(callVariant(id, std::move(converted)));
}

std::u16string ControlSite::getString(com::DispId id) {
  const com::Variant value = getVariant(id);
  // A value that yields no string becomes an empty one, so the caller cannot tell the two apart; a
  // failed read still throws.
  return value.asString().value_or(std::u16string());
}

void ControlSite::putString(com::DispId id, std::u16string_view value) {
  putVariant(id, com::Variant::fromString(value));
}

// The control writes into a fresh bag, which is returned only if Save succeeded; on failure the
// throw discards a partly filled one.
host::PropertyBag ControlSite::save() {
  auto bag = com::makeObject<BagObject>();
  const HResult hr = d_->control->Save(bag.get());
  if (com::FAILED(hr)) {
    throw host::HostError(
        hr, "qt: " + base::toUtf8(d_->name) + ": the control failed Save (" + hex(hr) + ")");
  }
  return bag->bag();
}

void ControlSite::rename(std::u16string name, std::u16string_view notified) {
  // Stored before the notification, so a control that asks for its display name inside
  // AmbientChanged gets the new one.
  d_->name = std::move(name);
  // A string view need not end in a NUL, so it is copied to get a terminated string for c_str().
  const std::u16string property(notified);
  d_->control->AmbientChanged(property.c_str());
}

}  // namespace qv::qt
