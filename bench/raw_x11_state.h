// Private to the bench's raw xcb files: the connection of a RawDisplay, its atoms, and the
// blocking queries that the naive walk and the filler windows are made of.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/raw_x11.h"

namespace qv::bench {

// xcb hands out replies from malloc, so free and not delete must release them.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

// WM_S0 stands for the manager selection of screen 0, the only screen the bench's servers have.
constexpr std::array<std::string_view, 8> kAtomNames = {"_NET_WM_NAME",
                                                        "UTF8_STRING",
                                                        "WM_STATE",
                                                        "_QUORVANE_BENCH_PING",
                                                        "_QUORVANE_BENCH_TEXT",
                                                        "_NET_SUPPORTING_WM_CHECK",
                                                        "WM_S0",
                                                        "_NET_WM_PID"};
enum AtomIndex {
  kNetWmName,
  kUtf8String,
  kWmState,
  kPing,
  kText,
  kSupportingWmCheck,
  kWmS0,
  kNetWmPid
};

constexpr std::string_view kStaticFrameCaption = "QuorvaneStaticFrame";
constexpr int kLongestReadCaption = 64;
// Longer than any caption or class that the walk reads, and than the longest text.
constexpr uint32_t kPropertyWords = (16u << 20) / 4 + 1;

struct RawDisplay::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::array<xcb_atom_t, kAtomNames.size()> atoms{};
  int fillers = 0;

  ~State() { xcb_disconnect(connection); }

  // Top-levels of `windowsEach` windows of the filler shape (raw_x11.cpp), up to five.
  void addFillers(int count, std::size_t windowsEach);

  // In as few requests as the server takes: a text longer than its largest request goes in
  // pieces, the first replacing what was there and the rest appended.
  void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
               std::string_view text) const {
    constexpr std::size_t kHeaderBytes = 32;
    const std::size_t most =
        (std::size_t{xcb_get_maximum_request_length(connection)} * 4 - kHeaderBytes) & ~3u;
    uint8_t mode = XCB_PROP_MODE_REPLACE;
    std::size_t at = 0;
    do {
      const std::size_t piece = std::min(most, text.size() - at);
      xcb_change_property(connection, mode, window, property, type, 8, static_cast<uint32_t>(piece),
                          text.data() + at);
      mode = XCB_PROP_MODE_APPEND;
      at += piece;
    } while (at < text.size());
  }

  // Children from the bottom of the stack to the top. On a failed query the list is empty and
  // `parent` is left as the caller set it, which parentOf relies on.
  std::vector<xcb_window_t> children(xcb_window_t window, xcb_window_t* parent = nullptr) const {
    Owned<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply) {
      return {};
    }
    if (parent != nullptr) {
      *parent = reply->parent;
    }
    std::vector<xcb_window_t> list(
        static_cast<std::size_t>(xcb_query_tree_children_length(reply.get())));
    std::copy_n(xcb_query_tree_children(reply.get()), list.size(), list.begin());
    return list;
  }

  // Reads without deleting. An absent property still yields a reply, of type NONE and format 0;
  // null means the request failed. The limit counts four-byte units: 65536 of them are 262144
  // bytes.
  Owned<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type) const {
    return Owned<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, kPropertyWords),
        nullptr));
  }

  // The view points into the reply and is valid only while that reply lives. A format other than 8
  // gives an empty view.
  static std::string_view bytes(const Owned<xcb_get_property_reply_t>& reply) {
    if (!reply || reply->format != 8) {
      return {};
    }
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
  }

  // Without a NUL, find gives npos and substr then keeps the whole text.
  static std::string cutAtNul(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
  }

  std::string caption(xcb_window_t window) const {
    auto net = property(window, atoms[kNetWmName], atoms[kUtf8String]);
    // A _NET_WM_NAME of the right type wins even when it is empty, for one request; otherwise
    // WM_NAME is asked for as well, whatever its type, and its bytes are not converted.
    if (net && net->type == atoms[kUtf8String]) {
      return cutAtNul(bytes(net));
    }
    return cutAtNul(bytes(property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY)));
  }

  std::string className(xcb_window_t window) const {
    std::string_view value = bytes(property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));
    std::size_t split = value.find('\0');
    return split == std::string_view::npos ? std::string() : cutAtNul(value.substr(split + 1));
  }

  std::optional<xcb_window_t> transientFor(xcb_window_t window) const {
    auto reply = property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    // The length is in bytes, so 4 is one window id. A stored 0 comes back as 0, not nullopt, so
    // parentOf stops there instead of looking inside the window for a client.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
      return std::nullopt;
    }
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  }

  bool hasWmState(xcb_window_t window) const {
    auto reply = property(window, atoms[kWmState], XCB_GET_PROPERTY_TYPE_ANY);
    return reply && reply->type != XCB_ATOM_NONE;
  }
};

}  // namespace qv::bench
