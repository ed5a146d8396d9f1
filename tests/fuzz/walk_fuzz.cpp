// The walk over any window tree other programs can build: classes and captions of any bytes
// (NULs, bad UTF-8, names at and past the length limit, the prefixes the walk accepts) on
// windows nested in any way. Whatever the tree, a find by name answers a text box that sits
// where the walk rules say, under a frame of exactly that caption, and a listing records only
// such boxes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/cls_window_id.h"
#include "control/mod_quorvane.h"
#include "control/user32.h"
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"

namespace {

using namespace qv;
namespace modQuorvane = control::modQuorvane;

// A small cursor over the input: every read answers something, zeros once it is spent.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t most) {
    const std::size_t count = byte() % (most + 1);
    std::string s;
    for (std::size_t i = 0; i < count && !done(); ++i) {
      s.push_back(static_cast<char>(byte()));
    }
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const char* const kClasses[] = {"ThunderRT6UserControlDC",
                                "ThunderRT6Frame",
                                "ThunderRT6TextBox",
                                "ThunderUserControlDC",
                                "ThunderFrame",
                                "ThunderTextBox",
                                "ThunderRT6Main",
                                "Other"};

const char* const kCaptions[] = {
    "QuorvaneStaticFrame", "SINK", "SINK\0junk", "", "sink", "\xC3\xA9"};

std::string caption(Input& in) {
  const std::uint8_t pick = in.byte();
  if (pick < 192) {
    const std::size_t index = pick % std::size(kCaptions);
    // "SINK\0junk" keeps its NUL: a caption is taken whole.
    return index == 2 ? std::string("SINK\0junk", 9) : std::string(kCaptions[index]);
  }
  return in.bytes(pick & 1 ? 80 : 8);
}

std::string className(Input& in) {
  const std::uint8_t pick = in.byte();
  return pick < 224 ? std::string(kClasses[pick % std::size(kClasses)]) : in.bytes(40);
}

bool ofKind(const std::string& name, const std::string& kind) {
  return name == "ThunderRT6" + kind || name == "Thunder" + kind;
}

// A frame's name as the walk reads it: the whole caption when it is 1 to 64 characters long,
// else empty; names compare as the control's strings.
std::u16string nameOf(winsys::Hwnd frame) {
  const int32_t length = control::user32::GetWindowTextLengthA(frame);
  return length >= 1 && length <= 64
             ? control::user32::fromNarrow(winsys::activeWindowSystem().getWindowText(frame))
             : std::u16string();
}

// Whether `box` is the text box of a control named `name` by the walk's rules.
bool boxOf(winsys::WindowSystem& desktop, winsys::Hwnd box, const std::u16string& name) {
  const winsys::Hwnd frame = desktop.getParent(box);
  const winsys::Hwnd outer = desktop.getParent(frame);
  const winsys::Hwnd host = desktop.getParent(outer);
  return ofKind(desktop.getClassName(box), "TextBox") &&
         desktop.getWindow(frame, winsys::GW_CHILD) == box &&
         ofKind(desktop.getClassName(frame), "Frame") && nameOf(frame) == name &&
         desktop.getWindow(outer, winsys::GW_CHILD) == frame &&
         ofKind(desktop.getClassName(outer), "Frame") &&
         desktop.getWindowText(outer) == "QuorvaneStaticFrame" &&
         desktop.getWindow(host, winsys::GW_CHILD) == outer &&
         ofKind(desktop.getClassName(host), "UserControlDC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto desktop = std::make_shared<winsys::MemoryDesktop>();
  auto previous = winsys::installWindowSystem(desktop);
  Input in(data, size);
  std::vector<winsys::Hwnd> windows;
  const int count = in.byte() % 65;
  for (int made = 0; made < count && !in.done(); ++made) {
    winsys::WindowSpec spec;
    spec.className = className(in);
    spec.caption = caption(in);
    const std::uint8_t parent = in.byte();
    if (!windows.empty() && parent % 4 != 0) {
      spec.parent = windows[parent % windows.size()];
    } else if (!windows.empty() && parent % 8 == 4) {
      spec.owner = windows[parent % windows.size()];
    }
    windows.push_back(desktop->createWindow(spec));
  }
  const std::string wanted = caption(in);

  const std::u16string name = control::user32::fromNarrow(wanted);
  const int32_t box =
      modQuorvane::FindTargetBox(name, std::make_shared<control::WindowIDCollection>());
  if (box > 0 && !boxOf(*desktop, box, name)) {
    std::abort();
  }
  auto found = std::make_shared<control::WindowIDCollection>();
  modQuorvane::CollectInstances(found);
  for (long i = 1; i <= found->count(); ++i) {
    const auto record = found->item(i);
    const winsys::Hwnd listed = record->Hwnd();
    if (!boxOf(*desktop, listed, record->WindowName()) ||
        desktop->getWindow(record->ParentHwnd(), winsys::GW_CHILD) !=
            desktop->getParent(desktop->getParent(listed))) {
      std::abort();
    }
  }
  winsys::installWindowSystem(previous);
  return 0;
}
