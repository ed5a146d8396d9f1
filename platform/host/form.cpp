/*
 * Hosts controls on one window of the form's own. Each control lives in a Site, which owns it and
 * answers its calls: property changes go into the form's list, events to its listener. Adding a
 * control takes it through its whole start-up in one call; later operations first look its Site up
 * by name.
 */
#include "platform/host/form.h"

#include <stdexcept>

#include "platform/base/utf.h"

namespace qv::host {

class Form::Site final : public ContainerSite {
 public:
  // The mode is copied here, so a later setDesignMode leaves controls already on the form as they
  // are.
  Site(Form& form, std::u16string name, std::unique_ptr<UserControl> control, bool design)
      : form_(form), name_(std::move(name)), control_(std::move(control)), design_(design) {}

  std::u16string ambientDisplayName() override { return name_; }
  bool ambientUserMode() override { return !design_; }
  void setExtenderProperty(std::u16string_view name, bool value) override {
    if (name == u"Visible") {
      visible_ = value;
    }
  }
  void propertyChanged(std::u16string_view name) override {
    form_.changes_.push_back(name_ + u"." + std::u16string(name));
  }
  void raiseEvent(int32_t dispid, std::u16string_view name,
                  std::span<const std::u16string> args) override {
    if (form_.listener_) {
      form_.listener_(
          ControlEvent{name_, dispid, std::u16string(name), {args.begin(), args.end()}});
    }
  }

  const std::u16string& name() const { return name_; }
  void rename(std::u16string name) { name_ = std::move(name); }
  UserControl& control() { return *control_; }
  bool visible() const { return visible_; }

 private:
  Form& form_;
  std::u16string name_;
  std::unique_ptr<UserControl> control_;
  bool design_;
  bool visible_ = true;
};

Form::Form(const std::u16string& caption)
    : window_(winsys::activeWindowSystem().createWindow(
          {std::string(kClassPrefix) + "FormDC", base::toUtf8(caption)})) {}

Form::~Form() {
  // Terminate runs while the Sites and the form's window still exist; the controls' windows sit
  // under that window, so it goes last.
  for (auto it = sites_.rbegin(); it != sites_.rend(); ++it) {
    (*it)->control().hostTerminate();
  }
  sites_.clear();
  winsys::activeWindowSystem().destroyWindow(window_);
}

void Form::site(std::u16string name, std::unique_ptr<UserControl> control,
                const PropertyBag* saved) {
  // The control keeps a raw pointer to its Site, and unique_ptr keeps that address fixed as the
  // vector grows.
  sites_.push_back(std::make_unique<Site>(*this, std::move(name), std::move(control), design_));
  Site& site = *sites_.back();
  UserControl& hosted = site.control();
  hosted.hostInitialize();
  hosted.hostSite(&site, window_);
  if (saved != nullptr) {
    hosted.hostLoad(*saved);
  } else {
    hosted.hostInitNew();
  }
  hosted.hostShow();
}

// Names match exactly and are not checked for duplicates on adding, so the first added wins.
Form::Site& Form::find(std::u16string_view name) const {
  for (const auto& site : sites_) {
    if (site->name() == name) {
      return *site;
    }
  }
  throw std::invalid_argument("host: no control named " + base::toUtf8(name) + " on this form");
}

PropertyBag Form::save(std::u16string_view name) {
  PropertyBag bag;
  find(name).control().hostSave(bag);
  return bag;
}

void Form::rename(std::u16string_view from, std::u16string to, std::u16string_view notified) {
  Site& site = find(from);
  // Renamed before the notice, so a handler that asks for DisplayName gets the new name.
  site.rename(std::move(to));
  site.control().hostAmbientChanged(notified);
}

bool Form::visible(std::u16string_view name) const {
  return find(name).visible();
}

}  // namespace qv::host
