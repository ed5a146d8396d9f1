// Each test gets a desktop of its own, installed as the process's window system, and helpers
// to publish hand-made window trees and to record what forms raise.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/memory/memory_desktop.h"

namespace qv::testing {

using winsys::Hwnd;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = winsys::installWindowSystem(desktop_); }
  void TearDown() override { winsys::installWindowSystem(previous_); }

 public:
  winsys::MemoryDesktop& desktop() { return *desktop_; }

  // A tree of the published shape, made by hand so tests can bend it.
  struct Tree {
    Hwnd top = 0, host = 0, outer = 0, inner = 0, box = 0;
  };
  struct TreeShape {
    std::string prefix = "ThunderRT6";
    std::string outerCaption = "QuorvaneStaticFrame";
    Hwnd owner = 0;  // a top-level owner makes the top window an owned pop-up
  };
  Tree publish(const std::string& name, TreeShape shape) {
    Tree t;
    t.top = desktop_->createWindow({shape.prefix + "FormDC", "Form", 0, shape.owner});
    t.host = desktop_->createWindow({shape.prefix + "UserControlDC", "", t.top});
    t.outer = desktop_->createWindow({shape.prefix + "Frame", shape.outerCaption, t.host});
    t.inner = desktop_->createWindow({shape.prefix + "Frame", name, t.outer});
    t.box = desktop_->createWindow({shape.prefix + "TextBox", "", t.inner});
    return t;
  }
  Tree publish(const std::string& name) { return publish(name, TreeShape{}); }

 private:
  std::shared_ptr<winsys::MemoryDesktop> desktop_ = std::make_shared<winsys::MemoryDesktop>();
  std::shared_ptr<winsys::WindowSystem> previous_;
};

// Every event of the forms it listens to, as "Control.Event: argument".
class EventLog {
 public:
  void listen(host::Form& form) {
    form.onEvent([this](const host::ControlEvent& event) {
      lines.push_back(base::toUtf8(event.control) + "." + base::toUtf8(event.name) + ": " +
                      (event.args.empty() ? std::string() : base::toUtf8(event.args.front())));
    });
  }
  std::vector<std::string> lines;
};

}  // namespace qv::testing
