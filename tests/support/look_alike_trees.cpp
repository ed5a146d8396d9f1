/*
 * Fills the first screen with nested windows that carry the class and caption properties of real
 * controls. The two atoms that captions need are interned first, then each tree is built from one
 * top window with chains hanging below it. Window requests are sent without waiting for answers,
 * and one round trip per tree keeps client and server in step.
 */
#include "tests/support/look_alike_trees.h"

#include <string>
#include <string_view>

#include "platform/winsys/x11/x11_reply.h"

namespace qv::test {
namespace {

// The 0 passed for only_if_exists lets the server create a name it does not know yet; without a
// reply the answer is XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  auto reply = winsys::x11::reply(
      xcb_intern_atom_reply, connection,
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Level {
  std::string_view kind;
  std::string_view caption;  // empty: none
};

// One turn of a control's tree; a chain repeats it.
constexpr Level kTurn[] = {
    {"UserControlDC", ""},
    {"Frame", "QuorvaneStaticFrame"},
    {"Frame", "look-alike"},
    {"TextBox", ""},
};

}  // namespace

void publishLookAlikes(xcb_connection_t* connection, const LookAlikes& shape) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t netName = intern(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = intern(connection, "UTF8_STRING");
  auto make = [&](xcb_window_t parent, std::string_view kind, std::string_view caption) {
    const xcb_window_t id = xcb_generate_id(connection);
    xcb_create_window(connection, 0, id, parent, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte. For "Frame" that
    // makes 10 + 1 + 15 + 1 = 27 bytes, so the size must come from the string, not from a search
    // for its end.
    const std::string wmClass = "look-alike" + std::string(1, '\0') + "ThunderRT6" +
                                std::string(kind) + std::string(1, '\0');
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, static_cast<uint32_t>(wmClass.size()), wmClass.data());
    if (!caption.empty()) {
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8,
                          static_cast<uint32_t>(caption.size()), caption.data());
    }
    return id;
  };
  for (int tree = 0; tree < shape.trees; ++tree) {
    const xcb_window_t top = make(root, "FormDC", "look-alike form");
    for (int column = 0; column < shape.width; ++column) {
      xcb_window_t parent = top;
      for (int level = 0; level < shape.depth; ++level) {
        // The four turns repeat down the chain: level 5 takes entry 1, the captioned
        // "QuorvaneStaticFrame". Each window becomes the parent of the next, so depth counts
        // nested windows.
        const Level& turn = kTurn[level % std::size(kTurn)];
        parent = make(parent, turn.kind, turn.caption);
      }
    }
    // Keeps the requests from piling up in xcb's buffer, and the server from running far
    // behind, however many trees there are.
    winsys::x11::reply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
  }
}

}  // namespace qv::test
