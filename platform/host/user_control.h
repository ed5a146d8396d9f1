// The control-hosting run time's user control: the base of a control, its lifecycle, its
// control-host window, its intrinsic children, and what it asks of the container that sites
// it (ambient properties, extender, property-change notification, events).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/two_way_text.h"
#include "platform/host/intrinsics.h"
#include "platform/host/property_bag.h"

namespace qv::host {

// What a container offers the control it sites.
class ContainerSite {
 public:
  virtual ~ContainerSite() = default;
  // The container's name for the instance ("Quorvane1").
  virtual std::u16string ambientDisplayName() = 0;
  // True in a running program, false in a designer.
  virtual bool ambientUserMode() = 0;
  // Extender properties set by name; "Visible" is the one a control uses.
  virtual void setExtenderProperty(std::u16string_view name, bool value) = 0;
  virtual void propertyChanged(std::u16string_view name) = 0;
  virtual void raiseEvent(int32_t dispid, std::u16string_view name,
                          std::span<const std::u16string> args) = 0;
  // An event of one text: a container that takes UTF-8 reads it as it came, with no
  // conversion; the others get it in UTF-16, as any event.
  virtual void raiseTextEvent(int32_t dispid, std::u16string_view name,
                              const base::TwoWayText& arg) {
    raiseEvent(dispid, name, std::span<const std::u16string>(&arg.utf16(), 1));
  }
};

enum class Lifecycle { Created, Initialized, Loaded, Terminated };

class QV_EXPORT UserControl {
 public:
  UserControl();
  virtual ~UserControl();
  UserControl(const UserControl&) = delete;
  UserControl& operator=(const UserControl&) = delete;

  // --- Driven by the container, in this order ---

  // Creates the control-host window, parked under the thread's hidden main window until the
  // control is sited, then raises Initialize.
  void hostInitialize();
  // Gives the control its container and moves its window under the container's window
  // (0 keeps it parked).
  void hostSite(ContainerSite* site, Hwnd parentWindow);
  // A new instance (InitProperties) or a saved one (ReadProperties).
  void hostInitNew();
  void hostLoad(const PropertyBag& bag);
  // Raises Resize, then Show.
  void hostShow();
  void hostSave(PropertyBag& bag);
  void hostAmbientChanged(std::u16string_view propertyName);
  // Raises Terminate, then destroys the child controls and the control-host window.
  void hostTerminate();

  Lifecycle lifecycle() const { return lifecycle_; }
  // The control-host window; 0 before hostInitialize and after hostTerminate.
  Hwnd hostWindow() const { return window_; }
  int width() const { return width_; }
  int height() const { return height_; }

 protected:
  // --- Notifications a control handles ---
  virtual void Initialize() {}
  virtual void InitProperties() {}
  virtual void ReadProperties(const PropertyBag& /*bag*/) {}
  virtual void WriteProperties(PropertyBag& /*bag*/) {}
  virtual void Resize() {}
  virtual void Show() {}
  virtual void AmbientChanged(std::u16string_view /*propertyName*/) {}
  virtual void Terminate() {}

  // --- Facilities a control uses ---

  // Intrinsic children; the window exists inside the container, or inside the control-host
  // window when none is given. The run time owns them until Terminate.
  Frame& addFrame(std::u16string_view name, Frame* container = nullptr);
  TextBox& addTextBox(std::u16string_view name, Frame* container = nullptr);
  // Windowless design-surface content.
  Image& addImage(std::u16string_view name, int left, int top, int width, int height);

  // The control's own size in twips; each set raises Resize synchronously.
  void setWidth(int twips);
  void setHeight(int twips);

  // Without a container: DisplayName empty, UserMode true.
  std::u16string ambientDisplayName();
  bool ambientUserMode();
  void setExtenderProperty(std::u16string_view name, bool value);
  void propertyChanged(std::u16string_view name);
  void raiseEvent(int32_t dispid, std::u16string_view name, std::span<const std::u16string> args);
  void raiseTextEvent(int32_t dispid, std::u16string_view name, const base::TwoWayText& arg);

 private:
  Hwnd hostParent(Frame* container) const;

  ContainerSite* site_ = nullptr;
  Hwnd window_ = 0;
  int width_ = 0;
  int height_ = 0;
  Lifecycle lifecycle_ = Lifecycle::Created;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::vector<std::unique_ptr<TextBox>> textBoxes_;
  std::vector<std::unique_ptr<Image>> images_;
};

// The hidden top-level window of the calling thread's program, made on first use; controls
// that are not yet sited, and forms that have no window of their own, live under it.
QV_EXPORT Hwnd threadMainWindow();

// The run time's yield: processes pending toolkit events (when a toolkit has installed a hook)
// and then every set-text waiting for this thread. Other handlers may run before it returns.
QV_EXPORT void DoEvents();

// A toolkit's part of DoEvents (Qt processes its pending events here); empty for none.
// Per thread.
QV_EXPORT void setToolkitYield(std::function<void()> yield);

}  // namespace qv::host
