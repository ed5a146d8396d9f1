// Hosts a control on a Qt form the way the run time does: created by ProgID through the
// component layer, given its ambient DisplayName and UserMode and its extender, loaded from
// the form's stored property bag or initialised new, its events turned into a Qt signal, its
// control-host window kept under the form's native window, and closed with the form. The
// form drives it only by dispatch id.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/com/dispatch.h"
#include "platform/com/result.h"
#include "platform/com/variant.h"
#include "platform/host/property_bag.h"
#include "platform/qt/variant_conversion.h"
#include "platform/winsys/window_system.h"

namespace qv::qt {

class ControlSite : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The control's class, and the event interface its sink answers to: the control's
    // published contract says both.
    std::u16string progId;
    com::Guid eventIid;
    // The form's stored settings for the control; none means a new instance.
    const host::PropertyBag* saved = nullptr;
    // False sites the control as a designer would.
    bool userMode = true;
  };

  // Creates and sites the control named `name` on `form`. Fails with the component layer's
  // message when the ProgID is not registered (it names the command that registers it) or
  // the control refuses a step of its lifecycle.
  static com::Result<std::unique_ptr<ControlSite>> create(QWidget* form, std::u16string name,
                                                          const Options& options);

  // Closes the control: Terminate, its windows destroyed, its connections dropped. Destroy
  // the site before the form's native window goes (hold it as a member of the form).
  ~ControlSite() override;
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;

  const std::u16string& name() const;
  QWidget* form() const;
  com::IDispatch* dispatch() const;
  // The control-host window, and the window it is parented under right now.
  winsys::Hwnd hostWindow() const;
  winsys::Hwnd parentWindow() const;
  // The extender's Visible as the control last set it.
  bool visible() const;
  // Property-change notifications the control sent, in order.
  const std::vector<std::u16string>& propertyChanges() const;

  // --- Members by dispatch id. A failure throws host::HostError: the control's own error
  // number and description, or for a failure of the call itself its HRESULT as the number.
  com::Variant getVariant(com::DispId id);
  void putVariant(com::DispId id, com::Variant value);
  com::Variant callVariant(com::DispId id, std::vector<com::Variant> args = {});

  QVariant get(com::DispId id);
  void put(com::DispId id, const QVariant& value);
  QVariant call(com::DispId id, const QVariantList& args = {});
  std::u16string getString(com::DispId id);
  void putString(com::DispId id, std::u16string_view value);

  // A property of another interface that the control answers to by identifier: a control
  // that gains members puts them there and leaves its published interface as it was. A
  // control that does not answer to `iid` fails with E_NOINTERFACE.
  com::Variant getVariant(const com::Guid& iid, com::DispId id);
  QVariant get(const com::Guid& iid, com::DispId id);

  // Saves the control's settings as the form does when it is saved.
  host::PropertyBag save();
  // Renames the control on the form and tells it (AmbientChanged of `notified`).
  void rename(std::u16string name, std::u16string_view notified = u"DisplayName");

 signals:
  // One emission per event, synchronously on the thread that raised it, before the
  // control's raise returns. String arguments arrive as QString.
  void eventRaised(qint32 dispid, const QVariantList& args);
  void propertyChanged(const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Impl;
  explicit ControlSite(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace qv::qt
