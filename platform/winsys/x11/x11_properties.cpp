// The properties of a window as other clients read them: class, captions, owner, state and
// process id, read and written over the calling thread's link. What a walk does with them
// (its cache and read-ahead) lives in x11_walk.cpp.
#include "platform/winsys/x11/x11_properties.h"

#include <unistd.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/utf.h"
#include "platform/winsys/x11/x11_desktop.h"

namespace qv::winsys {
namespace x11 {
namespace {

// What a reader of xcb-icccm or xcb-ewmh filled in on success, wiped with the reply it holds.
template <class Filled>
using Wiped = std::unique_ptr<Filled, void (*)(Filled*)>;

std::string latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

// WM_NAME is Latin-1; a character outside it becomes '?' there and stays exact in
// _NET_WM_NAME, which readers prefer.
std::string utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const base::Utf8Unit unit = base::utf8UnitAt(utf8, at);
    latin1.push_back(unit.valid && unit.codePoint <= 0xFF ? static_cast<char>(unit.codePoint)
                                                          : '?');
    at += unit.size;
  }
  return latin1;
}

}  // namespace

// Only a property in the ICCCM form (ending in NUL) is handed to the icccm reader; anything
// else another client wrote counts as no class.
std::string takeWmClass(Link& link, xcb_get_property_cookie_t cookie, ClassHalf half) {
  Reply<xcb_get_property_reply_t> property = reply(xcb_get_property_reply, link.connection, cookie);
  if (!property) {
    return {};
  }
  int length = xcb_get_property_value_length(property.get());
  auto* value = static_cast<const char*>(xcb_get_property_value(property.get()));
  if (property->format != 8 || length < 2 || value[length - 1] != '\0' ||
      std::memchr(value, '\0', static_cast<std::size_t>(length - 1)) == nullptr) {
    return {};
  }
  // The two halves point into the property, which stays ours: nothing here wipes it.
  xcb_icccm_get_wm_class_reply_t wmClass{};
  if (xcb_icccm_get_wm_class_from_reply(&wmClass, property.get()) == 0) {
    return {};
  }
  return half == ClassHalf::Class ? wmClass.class_name : wmClass.instance_name;
}

std::optional<std::string> takeNetName(Link& link, xcb_get_property_cookie_t cookie) {
  xcb_ewmh_get_utf8_strings_reply_t name{};
  if (xcb_ewmh_get_wm_name_reply(link.ewmh(), cookie, &name, nullptr) == 0) {
    return std::nullopt;
  }
  // The name points into the reply, which the wipe frees on every way out.
  const Wiped<xcb_ewmh_get_utf8_strings_reply_t> wiped(&name,
                                                       &xcb_ewmh_get_utf8_strings_reply_wipe);
  std::string caption = name.strings_len > 0 ? std::string(name.strings, name.strings_len) : "";
  // Whole, NULs included: a caption is compared whole, so "SINK" NUL "junk" is not "SINK".
  return caption;
}

std::string takeWmName(Link& link, const Atoms& atoms, xcb_get_property_cookie_t cookie) {
  xcb_icccm_get_text_property_reply_t name{};
  if (xcb_icccm_get_wm_name_reply(link.connection, cookie, &name, nullptr) == 0) {
    return {};
  }
  const Wiped<xcb_icccm_get_text_property_reply_t> wiped(&name,
                                                         &xcb_icccm_get_text_property_reply_wipe);
  std::string raw = name.name_len > 0 ? std::string(name.name, name.name_len) : "";
  bool utf8 = name.encoding == atoms[Atom::Utf8String];
  return utf8 ? raw : latin1ToUtf8(raw);
}

std::optional<xcb_window_t> takeTransientFor(Link& link, xcb_get_property_cookie_t cookie) {
  xcb_window_t owner = XCB_WINDOW_NONE;
  if (xcb_icccm_get_wm_transient_for_reply(link.connection, cookie, &owner, nullptr) == 0) {
    return std::nullopt;
  }
  return owner;
}

xcb_get_property_cookie_t askWmState(Link& link, const Atoms& atoms, xcb_window_t window) {
  return xcb_get_property(link.connection, 0, window, atoms[Atom::WmState], XCB_ATOM_ANY, 0, 0);
}

bool takeHasProperty(Link& link, xcb_get_property_cookie_t cookie) {
  Reply<xcb_get_property_reply_t> property = reply(xcb_get_property_reply, link.connection, cookie);
  return property && property->type != XCB_ATOM_NONE;
}

void putClass(xcb_connection_t* connection, xcb_window_t window, const std::string& program,
              std::string_view className) {
  std::string wmClass = program + '\0' + std::string(className) + '\0';
  xcb_icccm_set_wm_class(connection, window, static_cast<uint32_t>(wmClass.size()), wmClass.data());
}

void putCaption(Link& link, xcb_window_t window, std::string_view caption) {
  std::string latin1 = utf8ToLatin1(caption);
  xcb_icccm_set_wm_name(link.connection, window, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(latin1.size()), latin1.data());
  xcb_ewmh_set_wm_name(link.ewmh(), window, static_cast<uint32_t>(caption.size()), caption.data());
}

void writeCaption(Link& link, xcb_window_t window, std::string_view caption) {
  link.forgetFacts();
  putCaption(link, window, caption);
  // Readers on other connections must see the new caption as soon as this returns.
  link.published();
}

}  // namespace x11

std::optional<WindowOwner> X11Desktop::windowOwner(Hwnd window) {
  return windowOwners(std::span(&window, 1)).front();
}

// Every window's two properties are asked for before the first reply is read: one round trip
// for them all.
std::vector<std::optional<WindowOwner>> X11Desktop::windowOwners(std::span<const Hwnd> windows) {
  x11::Link& link = x11_->link();
  struct Asked {
    bool handle;
    xcb_get_property_cookie_t pid, wmClass;
  };
  std::vector<Asked> asked;
  asked.reserve(windows.size());
  for (Hwnd window : windows) {
    Asked ask{x11::isHandle(window), {}, {}};
    if (ask.handle) {
      auto id = static_cast<xcb_window_t>(window);
      ask.pid = xcb_ewmh_get_wm_pid(link.ewmh(), id);
      ask.wmClass = xcb_icccm_get_wm_class(link.connection, id);
    }
    asked.push_back(ask);
  }
  std::vector<std::optional<WindowOwner>> owners;
  owners.reserve(windows.size());
  for (const Asked& ask : asked) {
    if (!ask.handle) {
      owners.emplace_back();
      continue;
    }
    uint32_t pid = 0;
    bool hasPid = xcb_ewmh_get_wm_pid_reply(link.ewmh(), ask.pid, &pid, nullptr) != 0;
    std::string program = x11::takeWmClass(link, ask.wmClass, x11::ClassHalf::Instance);
    owners.push_back(hasPid ? std::optional<WindowOwner>(
                                  WindowOwner{static_cast<int64_t>(pid), std::move(program)})
                            : std::nullopt);
  }
  return owners;
}

}  // namespace qv::winsys
