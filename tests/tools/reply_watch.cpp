/*
 * Polls an X server over a connection of its own until a property of the wanted size turns up.
 * Each round asks for the root's children afresh and goes through every child's properties until
 * one fits, so windows that come and go between rounds are handled. A request that gets no reply
 * counts as nothing found, and the next round tries again.
 */
#include "tests/tools/reply_watch.h"

#include <xcb/xcb.h>

#include <thread>

#include "platform/winsys/x11/x11_reply.h"

namespace qv::test {
namespace {

using winsys::x11::reply;

// Accepts a small range and only 8-bit data: for 100 bytes, a property of 100 to 116 bytes fits.
bool carriesText(xcb_connection_t* c, xcb_window_t window, std::size_t bytes) {
  auto listed = reply(xcb_list_properties_reply, c, xcb_list_properties(c, window));
  if (!listed) {
    return false;
  }
  const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.get());
  for (int i = 0; i < xcb_list_properties_atoms_length(listed.get()); ++i) {
    // A read of length 0 answers the property's whole size in bytes_after.
    auto property =
        reply(xcb_get_property_reply, c,
              xcb_get_property(c, 0, window, atoms[i], XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    // The carrier may frame the text with a few bytes of its own (its request's serial).
    if (property && property->format == 8 && property->bytes_after >= bytes &&
        property->bytes_after <= bytes + 16) {
      return true;
    }
  }
  return false;
}

bool anyCarrier(xcb_connection_t* c, xcb_window_t root, std::size_t bytes) {
  auto tree = reply(xcb_query_tree_reply, c, xcb_query_tree(c, root));
  if (!tree) {
    return false;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    if (carriesText(c, children[i], bytes)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool waitForCarrier(const std::string& display, std::size_t bytes,
                    std::chrono::milliseconds within) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(c) != 0) {
    // xcb_connect hands back a connection object even when it fails, and that one must be released
    // too.
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto deadline = std::chrono::steady_clock::now() + within;
  bool found = false;
  // The look comes before the clock check, so even a wait of zero looks once.
  while (!(found = anyCarrier(c, root, bytes)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_disconnect(c);
  return found;
}

}  // namespace qv::test
