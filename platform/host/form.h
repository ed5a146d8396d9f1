// A form of the run time without a toolkit: a hidden top-level window that sites controls,
// answers their ambient questions and hands their events to whoever listens. The demo, the
// command-line client and the tests host controls on it; Qt programs use their own site.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/host/user_control.h"

namespace qv::host {

struct ControlEvent {
  std::u16string control;  // the control's name on the form
  int32_t dispid = 0;
  std::u16string name;
  std::vector<std::u16string> args;
};

class QV_EXPORT Form {
 public:
  explicit Form(const std::u16string& caption);
  // Unloads: every control gets Terminate, the last added first, then the window goes.
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  Hwnd hWnd() const { return window_; }

  // Sites a new control under `name`: Initialize, then InitProperties (no bag) or
  // ReadProperties (a saved bag), then Resize and Show.
  template <class Control>
  // The name is moved into the site; the check misreads the move made through a call whose
  // other argument depends on Control.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  Control& add(std::u16string name, const PropertyBag* saved = nullptr) {
    auto control = std::make_unique<Control>();
    Control& ref = *control;
    site(std::move(name), std::move(control), saved);
    return ref;
  }

  // Saves a control's properties as the container does when the form is saved.
  PropertyBag save(std::u16string_view name);
  // Renames a control in the container and tells it, as a designer does; `notified` is the
  // ambient property named in the notification.
  void rename(std::u16string_view from, std::u16string to,
              std::u16string_view notified = u"DisplayName");

  // Every event of every control on the form, as it is raised.
  void onEvent(std::function<void(const ControlEvent&)> listener) {
    listener_ = std::move(listener);
  }
  // Property-change notifications, as "control.property".
  const std::vector<std::u16string>& propertyChanges() const { return changes_; }
  // The extender's Visible as the control last set it.
  bool visible(std::u16string_view name) const;
  // Designer mode for the controls added from now on (UserMode false).
  void setDesignMode(bool design) { design_ = design; }

 private:
  class Site;
  void site(std::u16string name, std::unique_ptr<UserControl> control, const PropertyBag* saved);
  Site& find(std::u16string_view name) const;

  Hwnd window_ = 0;
  bool design_ = false;
  std::vector<std::unique_ptr<Site>> sites_;
  std::function<void(const ControlEvent&)> listener_;
  std::vector<std::u16string> changes_;
};

}  // namespace qv::host
