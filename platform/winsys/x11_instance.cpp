// The previous-instance flag: an atomic claim on a program's name, made on the desktop's first
// link, which holds it for the desktop's life (a process that ends lets go of it with its
// connection). It knows nothing of the published tree or the set-text protocol.
//
// A server grab alone does not make "look, then take" atomic: XWayland does not honour grabs,
// so two copies started together would both find the name free. Appending to a property is
// atomic on every server, though: each claimant appends a claim window of its own to the
// root's list _QUORVANE_APP_<program>, reads the list back, and the first claim in it that is
// still alive (its window exists and is marked for this program) wins. A claim that loses is
// taken back by destroying its window; a claimant that dies loses its window with it. The
// winner also takes the X selection of the same name, which copies that know only the
// selection look at.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"
#include "platform/winsys/x11_properties.h"

namespace qv::winsys {
namespace {

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

// The claims a list holds at most; a list is cut back to its winner whenever one wins.
constexpr uint32_t kMostClaims = 4096;

}  // namespace

bool X11Desktop::claimInstance(std::string_view program) {
  std::lock_guard guard(x11_->claimLock);
  // Any thread may claim; xcb lets it use the first thread's connection alongside that thread.
  x11::Link& first = *x11_->first;
  xcb_connection_t* c = first.connection;
  if (x11_->claimWindow == 0) {
    // The claims' owner, a window of no thread's: it lives as long as the first link does.
    x11_->claimWindow = xcb_generate_id(c);
    xcb_create_window(c, 0, x11_->claimWindow, first.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    x11::putClass(c, x11_->claimWindow, x11_->program, "QuorvaneInstanceClaims");
  }
  const std::string name = "_QUORVANE_APP_" + std::string(program);
  auto interned = own(xcb_intern_atom_reply(
      c,
      xcb_intern_atom(c, 0, static_cast<uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF)),
                      name.data()),
      nullptr));
  auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, x11_->claimWindow), nullptr));
  if (!interned || !geometry) {
    throw ConnectionLost(x11_->displayName());
  }
  const xcb_atom_t list = interned->atom;
  const xcb_window_t root = geometry->root;
  const xcb_atom_t mark = x11_->atoms[x11::Atom::InstanceClaim];
  const xcb_atom_t utf8 = x11_->atoms[x11::Atom::Utf8String];

  // Marked before it is listed, so whoever reads the list finds it marked.
  const xcb_window_t claim = xcb_generate_id(c);
  xcb_create_window(c, 0, claim, x11_->claimWindow, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, claim, mark, utf8, 8,
                      static_cast<uint32_t>(program.size()), program.data());
  // Servers that honour a grab see no interleaving at all; the list decides on the others.
  xcb_grab_server(c);
  auto selection = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, list), nullptr));
  xcb_change_property(c, XCB_PROP_MODE_APPEND, root, list, XCB_ATOM_WINDOW, 32, 1, &claim);
  auto listed = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, kMostClaims), nullptr));
  std::vector<xcb_window_t> claims;
  if (listed && listed->format == 32) {
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(listed.get()));
    claims.assign(windows, windows + xcb_get_property_value_length(listed.get()) / 4);
  }
  // Every claim before ours is asked at once; a window that is gone answers an error.
  const auto ours = std::find(claims.begin(), claims.end(), claim);
  std::vector<xcb_get_property_cookie_t> marks;
  for (auto it = claims.begin(); it != ours; ++it) {
    marks.push_back(xcb_get_property(c, 0, *it, mark, utf8, 0, 64));
  }
  bool earlier = false;
  for (const xcb_get_property_cookie_t& asked : marks) {
    xcb_generic_error_t* error = nullptr;
    auto marked = own(xcb_get_property_reply(c, asked, &error));
    std::free(error);
    earlier =
        earlier ||
        (marked && marked->format == 8 &&
         std::string_view(static_cast<const char*>(xcb_get_property_value(marked.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(marked.get()))) ==
             program);
  }
  const bool won =
      ours != claims.end() && !earlier &&
      (!selection || selection->owner == XCB_WINDOW_NONE || selection->owner == x11_->claimWindow);
  if (won) {
    xcb_set_selection_owner(c, x11_->claimWindow, list, XCB_CURRENT_TIME);
    // Claims that lost are gone or going; what others append from now on comes after ours.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, list, XCB_ATOM_WINDOW, 32, 1, &claim);
  } else {
    xcb_destroy_window(c, claim);
  }
  xcb_ungrab_server(c);
  // A round trip, so the claim is in place (or gone) before the caller acts on the answer.
  auto done = own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!done) {
    throw ConnectionLost(x11_->displayName());
  }
  return !won;
}

}  // namespace qv::winsys
