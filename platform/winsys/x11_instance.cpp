// The previous-instance flag: a claim on the X selection _QUORVANE_APP_<program>, taken under
// a server grab on the desktop's first link, which holds it for the desktop's life (a process
// that ends lets go of it with its connection). It knows nothing of the published tree or the
// set-text protocol.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"
#include "platform/winsys/x11_properties.h"

namespace qv::winsys {

bool X11Desktop::claimInstance(std::string_view program) {
  std::lock_guard guard(x11_->claimLock);
  // Any thread may claim; xcb lets it use the first thread's connection alongside that thread.
  x11::Link& first = *x11_->first;
  xcb_connection_t* connection = first.connection;
  if (x11_->claimWindow == 0) {
    // The claims' owner, a window of no thread's: it lives as long as the first link does.
    x11_->claimWindow = xcb_generate_id(connection);
    xcb_create_window(connection, 0, x11_->claimWindow, first.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    x11::putClass(connection, x11_->claimWindow, x11_->program, "QuorvaneInstanceClaims");
  }
  std::string selection = "_QUORVANE_APP_" + std::string(program);
  xcb_intern_atom_reply_t* interned = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0,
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
  xcb_grab_server(connection);
  xcb_get_selection_owner_reply_t* before =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  xcb_window_t previous = before != nullptr ? before->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(before);
  if (previous == XCB_WINDOW_NONE) {
    xcb_set_selection_owner(connection, x11_->claimWindow, atom, XCB_CURRENT_TIME);
  }
  xcb_ungrab_server(connection);
  xcb_get_selection_owner_reply_t* after =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  xcb_window_t owner = after != nullptr ? after->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(after);
  return previous != XCB_WINDOW_NONE || owner != x11_->claimWindow;
}

}  // namespace qv::winsys
