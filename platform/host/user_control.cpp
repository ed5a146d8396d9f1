/*
 * Runs a control through the lifecycle its container drives and ties the life of its windows to
 * it. hostInitialize makes the host window, hostSite moves it under the container, hostInitNew or
 * hostLoad fills in the properties, and hostTerminate undoes it all. Children added in between
 * take their parent window from hostParent. Requests to the container go through site_, and each
 * has a defined outcome while that is null. The main window and the toolkit's yield are kept per
 * thread.
 */
#include "platform/host/user_control.h"

#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "platform/base/process.h"
#include "platform/base/thread_slot.h"
#include "platform/host/host_error.h"

namespace qv::host {
namespace {

winsys::WindowSystem& desktop() {
  return winsys::activeWindowSystem();
}

// The toolkit's own yield on this thread, in a type of its own for its thread slot.
struct ToolkitYield {
  std::function<void()> call;
};
base::ThreadSlot<ToolkitYield> tToolkitYield;

// The main window is per thread and per desktop: a test that installs a new desktop gets a
// new main window on it.
struct MainWindow {
  const winsys::WindowSystem* desktop = nullptr;
  Hwnd window = 0;
};
thread_local MainWindow tMainWindow;

}  // namespace

Hwnd threadMainWindow() {
  winsys::WindowSystem& current = desktop();
  // The desktop is compared first, so a handle made on one desktop is never looked up on another.
  // The initial null desktop matches none, which makes the first call create the window; a window
  // destroyed since is made anew.
  if (tMainWindow.desktop != &current || !current.isWindow(tMainWindow.window)) {
    tMainWindow.desktop = &current;
    tMainWindow.window =
        current.createWindow({std::string(kClassPrefix) + "Main", base::programName()});
  }
  return tMainWindow.window;
}

void DoEvents() {
  if (const auto& yield = tToolkitYield.get().call) {
    yield();
  }
  desktop().pump();
}

void setToolkitYield(std::function<void()> yield) {
  // Replaces the hook set before on this thread. An empty function switches it off, since DoEvents
  // tests it before calling.
  tToolkitYield.get().call = std::move(yield);
}

UserControl::UserControl() = default;

UserControl::~UserControl() {
  // In these two states there is no window to destroy. Terminate is not raised from here: the
  // derived part of the object is already gone, so the call could not reach its handler.
  if (lifecycle_ != Lifecycle::Created && lifecycle_ != Lifecycle::Terminated) {
    // A container that forgot Terminate still must not leave windows on the desktop.
    frames_.clear();
    textBoxes_.clear();
    desktop().destroyWindow(window_);
  }
}

void UserControl::hostInitialize() {
  // The lifecycle never returns to Created, so a terminated control cannot be initialized again
  // either.
  if (lifecycle_ != Lifecycle::Created) {
    throw std::logic_error("host: Initialize runs once, first");
  }
  window_ = desktop().createWindow(
      {std::string(kClassPrefix) + std::string(winsys::shape::kHostKind.utf8()), "",
       threadMainWindow()});
  // Set before the handler runs: if Initialize throws, the destructor still sees a window to
  // destroy.
  lifecycle_ = Lifecycle::Initialized;
  Initialize();
}

void UserControl::hostSite(ContainerSite* site, Hwnd parentWindow) {
  // Borrowed, not owned: the container must stay alive until hostTerminate clears this pointer.
  site_ = site;
  if (parentWindow > 0) {
    desktop().setParent(window_, parentWindow);
  }
}

void UserControl::hostInitNew() {
  InitProperties();
  lifecycle_ = Lifecycle::Loaded;
}

void UserControl::hostLoad(const PropertyBag& bag) {
  ReadProperties(bag);
  lifecycle_ = Lifecycle::Loaded;
}

void UserControl::hostShow() {
  Resize();
  Show();
}

void UserControl::hostSave(PropertyBag& bag) {
  WriteProperties(bag);
}

void UserControl::hostAmbientChanged(std::u16string_view propertyName) {
  AmbientChanged(propertyName);
}

void UserControl::hostTerminate() {
  if (lifecycle_ == Lifecycle::Created || lifecycle_ == Lifecycle::Terminated) {
    return;
  }
  // Raised while the children, the window and the site still exist, so the handler can use them.
  Terminate();
  lifecycle_ = Lifecycle::Terminated;
  // Children first, the innermost last made, so no window outlives its parent's record.
  textBoxes_.clear();
  frames_.clear();
  images_.clear();
  desktop().destroyWindow(window_);
  window_ = 0;
  site_ = nullptr;
}

Hwnd UserControl::hostParent(Frame* container) const {
  // Checked even when a container frame is given, so no child can be added before hostInitialize
  // or after hostTerminate.
  if (window_ <= 0) {
    throw HostError(error_number::kObjectRequired, "host: the control has no window yet");
  }
  return container != nullptr ? container->hWnd() : window_;
}

Frame& UserControl::addFrame(std::u16string_view name, Frame* container) {
  // Each child is held by pointer, so the returned reference stays valid when the vector grows.
  frames_.push_back(std::make_unique<Frame>(std::u16string(name), hostParent(container)));
  return *frames_.back();
}

TextBox& UserControl::addTextBox(std::u16string_view name, Frame* container) {
  textBoxes_.push_back(std::make_unique<TextBox>(std::u16string(name), hostParent(container)));
  return *textBoxes_.back();
}

Image& UserControl::addImage(std::u16string_view name, int left, int top, int width, int height) {
  images_.push_back(std::make_unique<Image>(std::u16string(name), left, top, width, height));
  return *images_.back();
}

void UserControl::setWidth(int twips) {
  // Stored first, so the Resize handler reads the new size. From 0 by 0, setWidth(3000) raises
  // Resize at 3000 by 0, and setHeight(1500) raises it again at 3000 by 1500. An unchanged value
  // raises it too.
  width_ = twips;
  Resize();
}

void UserControl::setHeight(int twips) {
  height_ = twips;
  Resize();
}

std::u16string UserControl::ambientDisplayName() {
  return site_ != nullptr ? site_->ambientDisplayName() : std::u16string();
}

bool UserControl::ambientUserMode() {
  return site_ != nullptr ? site_->ambientUserMode() : true;
}

void UserControl::setExtenderProperty(std::u16string_view name, bool value) {
  if (site_ != nullptr) {
    site_->setExtenderProperty(name, value);
  }
}

void UserControl::propertyChanged(std::u16string_view name) {
  if (site_ != nullptr) {
    site_->propertyChanged(name);
  }
}

void UserControl::raiseEvent(int32_t dispid, std::u16string_view name,
                             std::span<const std::u16string> args) {
  // An event raised while there is no site is dropped, not kept for a later one.
  if (site_ != nullptr) {
    site_->raiseEvent(dispid, name, args);
  }
}

void UserControl::raiseTextEvent(int32_t dispid, std::u16string_view name,
                                 const base::TwoWayText& arg) {
  if (site_ != nullptr) {
    site_->raiseTextEvent(dispid, name, arg);
  }
}

}  // namespace qv::host
