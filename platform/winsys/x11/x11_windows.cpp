// The life of the windows this desktop creates: create, destroy, caption, hide, reparent and
// the text hook, and the records that say which thread owns each. What other clients' windows
// look like is read in x11_walk.cpp; texts reach the hooks through x11_receive.cpp.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_properties.h"

namespace qv::winsys {

using x11::isHandle;
using x11::Link;

std::optional<x11::Record> X11Desktop::Shared::record(xcb_window_t window) {
  std::lock_guard guard(lock);
  auto found = records.find(window);
  if (found == records.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<x11::Record> X11Desktop::Shared::ownRecord(xcb_window_t window) {
  auto found = record(window);
  if (found && found->thread == std::this_thread::get_id()) {
    return found;
  }
  return std::nullopt;
}

void X11Desktop::Shared::forgetThread(std::thread::id thread) {
  std::lock_guard guard(lock);
  std::erase_if(records, [&](const auto& entry) { return entry.second.thread == thread; });
}

Hwnd X11Desktop::createWindow(const WindowSpec& description) {
  Link& link = x11_->link();
  link.forgetFacts();
  if (xcb_connection_has_error(link.connection) != 0) {
    // No request reaches the server any more, and none reports its failure either.
    return 0;
  }
  xcb_window_t parent =
      isHandle(description.parent) ? static_cast<xcb_window_t>(description.parent) : link.root;
  xcb_window_t window = xcb_generate_id(link.connection);
  // Under the root or a window of this thread's own, nothing can make the creation fail; under
  // another's, the parent may be gone, and only the server's answer tells.
  const bool surelyMade = !isHandle(description.parent) || x11_->ownRecord(parent).has_value();
  const bool check = !surelyMade || link.publishing == Publishing::Prompt;
  xcb_void_cookie_t created = (check ? xcb_create_window_checked : xcb_create_window)(
      link.connection, 0, window, parent, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
      XCB_COPY_FROM_PARENT, 0, nullptr);
  x11::putClass(link.connection, window, x11_->program, description.className);
  x11::putCaption(link, window, description.caption);
  if (!isHandle(description.parent) && isHandle(description.owner)) {
    xcb_icccm_set_wm_transient_for(link.connection, window,
                                   static_cast<xcb_window_t>(description.owner));
  }
  xcb_ewmh_set_wm_pid(link.ewmh(), window, x11_->pid);
  // The check waits for the server to have handled everything up to it, the property writes
  // sent behind the creation included, so it is the prompt publishing's round trip too.
  if (check && x11::check(link.connection, created)) {
    // The parent is gone; the property writes that followed fail with it, unseen.
    return 0;
  }
  std::lock_guard guard(x11_->lock);
  x11_->records[window] =
      x11::Record{std::this_thread::get_id(), isHandle(description.parent) ? parent : 0,
                  description.hidden, nullptr};
  return static_cast<Hwnd>(window);
}

void X11Desktop::destroyWindow(Hwnd window) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  link.forgetFacts();
  auto id = static_cast<xcb_window_t>(window);
  xcb_destroy_window(link.connection, id);
  link.published();
  std::lock_guard guard(x11_->lock);
  std::unordered_set<xcb_window_t> doomed{id};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [candidate, record] : x11_->records) {
      if (doomed.count(record.parent) != 0 && doomed.insert(candidate).second) {
        grew = true;
      }
    }
  }
  for (xcb_window_t gone : doomed) {
    x11_->records.erase(gone);
  }
}

void X11Desktop::setCaption(Hwnd window, std::string_view caption) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  link.forgetFacts();
  x11::writeCaption(link, static_cast<xcb_window_t>(window), caption);
}

void X11Desktop::setHidden(Hwnd window, bool hidden) {
  // The windows are never mapped, so hidden is a recorded state only.
  std::lock_guard guard(x11_->lock);
  if (auto found = x11_->records.find(static_cast<xcb_window_t>(window));
      found != x11_->records.end()) {
    found->second.hidden = hidden;
  }
}

void X11Desktop::setParent(Hwnd window, Hwnd parent) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  link.forgetFacts();
  auto id = static_cast<xcb_window_t>(window);
  xcb_window_t newParent = isHandle(parent) ? static_cast<xcb_window_t>(parent) : link.root;
  // ReparentWindow puts the window on top of its new siblings.
  xcb_reparent_window(link.connection, id, newParent, 0, 0);
  link.published();
  std::lock_guard guard(x11_->lock);
  if (auto found = x11_->records.find(id); found != x11_->records.end()) {
    found->second.parent = isHandle(parent) ? newParent : 0;
  }
}

void X11Desktop::setTextHook(Hwnd window, TextHook hook) {
  std::lock_guard guard(x11_->lock);
  auto found = x11_->records.find(static_cast<xcb_window_t>(window));
  if (found == x11_->records.end()) {
    return;
  }
  found->second.hook = hook ? std::make_shared<TextHook>(std::move(hook)) : nullptr;
}

void X11Desktop::setPublishing(Publishing publishing) {
  Link& link = x11_->link();
  // What was held back leaves now, though nothing waits for the server to have it.
  if (publishing == Publishing::Prompt && link.publishing == Publishing::Deferred) {
    xcb_flush(link.connection);
  }
  link.publishing = publishing;
}

bool X11Desktop::isWindow(Hwnd window) {
  if (!isHandle(window)) {
    return false;
  }
  Link& link = x11_->link();
  return x11::reply(xcb_get_window_attributes_reply, link.connection,
                    xcb_get_window_attributes(link.connection,
                                              static_cast<xcb_window_t>(window))) != nullptr;
}

}  // namespace qv::winsys
