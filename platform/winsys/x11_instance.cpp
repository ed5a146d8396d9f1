// The previous-instance flag: a claim on the X selection _QUORVANE_APP_<program>, taken under
// a server grab on the desktop's own anchor connection, which holds it for the desktop's life.
// It knows nothing of the published tree or the set-text protocol.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"

namespace qv::winsys {

bool X11Desktop::claimInstance(std::string_view program) {
  std::lock_guard guard(x11_->claimLock);
  xcb_connection_t* anchor = x11_->anchor;
  std::string selection = "_QUORVANE_APP_" + std::string(program);
  xcb_intern_atom_reply_t* interned = xcb_intern_atom_reply(
      anchor,
      xcb_intern_atom(anchor, 0,
                      static_cast<uint16_t>(std::min<std::size_t>(selection.size(), 0xFFFF)),
                      selection.data()),
      nullptr);
  if (interned == nullptr) {
    throw ConnectionLost(x11_->displayName());
  }
  xcb_atom_t atom = interned->atom;
  std::free(interned);
  // Look and take under a server grab, so two copies started together cannot both see the
  // selection free; the last request's reply proves the grab is over before we answer.
  xcb_grab_server(anchor);
  xcb_get_selection_owner_reply_t* before =
      xcb_get_selection_owner_reply(anchor, xcb_get_selection_owner(anchor, atom), nullptr);
  xcb_window_t previous = before != nullptr ? before->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(before);
  if (previous == XCB_WINDOW_NONE) {
    xcb_set_selection_owner(anchor, x11_->anchorWindow, atom, XCB_CURRENT_TIME);
  }
  xcb_ungrab_server(anchor);
  xcb_get_selection_owner_reply_t* after =
      xcb_get_selection_owner_reply(anchor, xcb_get_selection_owner(anchor, atom), nullptr);
  xcb_window_t owner = after != nullptr ? after->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(after);
  return previous != XCB_WINDOW_NONE || owner != x11_->anchorWindow;
}

}  // namespace qv::winsys
