// Private to the X11 backend, and shared with the tests that talk to X directly: the one owner
// of what xcb hands over to be freed (replies, errors, events), so that nothing between a reply
// and its end can leak it by throwing.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace qv::winsys::x11 {

struct FreeDeleter {
  void operator()(void* owned) const { std::free(owned); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
// The error the server sent in a reply's place, or one a checked request came back with.
using ReplyError = Reply<xcb_generic_error_t>;
using Event = Reply<xcb_generic_event_t>;

template <class T>
struct Answer {
  Reply<T> reply;
  ReplyError error;
};

// The reply to a request, empty when the server answered an error (which xcb then frees) or the
// connection broke: reply(xcb_query_tree_reply, c, xcb_query_tree(c, window)).
template <class T, class Cookie>
Reply<T> reply(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
               xcb_connection_t* connection, Cookie cookie) {
  return Reply<T>(read(connection, cookie, nullptr));
}

// The reply and the error together, for a caller that tells the two apart:
// auto [reply, error] = ask(xcb_intern_atom_reply, c, cookie).
template <class T, class Cookie>
Answer<T> ask(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
              xcb_connection_t* connection, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> answered(read(connection, cookie, &error));
  return {std::move(answered), ReplyError(error)};
}

// The error a checked request came back with; empty when it succeeded.
inline ReplyError check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  return ReplyError(xcb_request_check(connection, cookie));
}

}  // namespace qv::winsys::x11
