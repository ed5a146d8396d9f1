// What the X11 tests share: a plain xcb client of their own, and the lines the peer helper
// prints for the texts it receives.
#pragma once

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "platform/winsys/x11/x11_reply.h"

namespace qv::winsys::testing {

// A name no other test of any run uses.
inline std::string uniqueName(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  return stem + std::to_string(getpid()) + "_" + std::to_string(random() % 1000000000);
}

inline uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  return hash;
}

// The line the peer prints for a text that reached its box from elsewhere.
inline std::string textLine(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text.substr(0, 64)) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  char line[128];
  std::snprintf(line, sizeof line, "TEXT %zu %016llx ", text.size(),
                static_cast<unsigned long long>(fnv1a(text)));
  return line + (hex.empty() ? std::string("-") : hex) + " foreign";
}

// A text of the given size with no NUL in it and few repeats.
inline std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

// A plain xcb client of its own, for playing a window manager, a vanishing peer or a
// hostile sender.
struct RawClient {
  // On the display DISPLAY names, unless told another.
  explicit RawClient(const char* display = nullptr) {
    connection = xcb_connect(display, nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    replyWindow = window(root);
  }
  ~RawClient() { xcb_disconnect(connection); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  xcb_window_t window(xcb_window_t parent) {
    xcb_window_t id = xcb_generate_id(connection);
    xcb_create_window(connection, 0, id, parent, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return id;
  }
  xcb_atom_t atom(const std::string& name) {
    auto interned =
        x11::reply(xcb_intern_atom_reply, connection,
                   xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()));
    return interned ? interned->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  void property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint8_t format,
                const std::string& value) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, type, format,
                        static_cast<uint32_t>(value.size() * 8 / format), value.data());
  }
  // A round trip: the server has handled everything sent before it.
  void sync() {
    x11::reply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
  }
  void clientMessage(xcb_window_t target, xcb_atom_t type, uint8_t format,
                     std::array<uint32_t, 5> data) {
    send(target, type, format, target, data);
    xcb_flush(connection);
  }
  // A request of the inline form, its parts sent behind it in the same write as a sender
  // sends them: the request holds the first 10 bytes of the text, each part 20 more.
  void inlineRequest(xcb_window_t target, xcb_window_t from, uint32_t serial,
                     const std::string& text, uint32_t announced, uint8_t partFormat = 8,
                     uint8_t version = 2, bool withdraw = false) {
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 8;
    request.window = target;
    request.type = atom("_QUORVANE_SETTEXT");
    for (int i = 0; i < 4; ++i) {
      request.data.data8[i] = static_cast<uint8_t>(from >> (8 * i));
      request.data.data8[4 + i] = static_cast<uint8_t>(serial >> (8 * i));
    }
    request.data.data8[8] = version;
    request.data.data8[9] = static_cast<uint8_t>(announced);
    std::string head = text.substr(0, 10);
    std::copy(head.begin(), head.end(), request.data.data8 + 10);
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&request));
    xcb_atom_t part = atom("_QUORVANE_SETTEXT_PART");
    for (std::size_t offset = 10; offset < text.size(); offset += 20) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = partFormat;
      message.window = from;
      message.type = part;
      std::string slice = text.substr(offset, 20);
      std::copy(slice.begin(), slice.end(), message.data.data8);
      xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&message));
    }
    if (withdraw) {
      send(target, atom("_QUORVANE_SETTEXT_WITHDRAW"), 32, target, {from, 0, serial, 2, 0});
    }
    xcb_flush(connection);
  }
  void send(xcb_window_t target, xcb_atom_t type, uint8_t format, xcb_window_t about,
            std::array<uint32_t, 5> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = format;
    message.window = about;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
  }
  // The status of the DONE with this serial, or empty when none comes within the bound.
  // DONEs of other serials that come first are kept for a later call.
  std::optional<uint32_t> awaitDone(uint32_t serial, std::chrono::milliseconds within) {
    if (auto kept = dones.find(serial); kept != dones.end()) {
      uint32_t status = kept->second;
      dones.erase(kept);
      return status;
    }
    const xcb_atom_t done = atom("_QUORVANE_SETTEXT_DONE");
    auto event = awaitEvent(
        [&](const xcb_generic_event_t& any) {
          if ((any.response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
          const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(any);
          if (message.type != done)
            return false;
          if (message.data.data32[2] == serial)
            return true;
          dones[message.data.data32[2]] = message.data.data32[1];
          return false;
        },
        within);
    if (!event)
      return std::nullopt;
    return reinterpret_cast<const xcb_client_message_event_t&>(*event).data.data32[1];
  }
  // Whether a DONE with this serial has reached this client already: one that an awaitDone for
  // another serial read past. After the DONE of a later request of the same receiver it tells
  // whether this one was answered, since a receiver answers in the order requests reach it.
  bool hasDone(uint32_t serial) const { return dones.count(serial) != 0; }
  // The next event that `wanted` picks, or empty when none comes within the bound; the
  // events passed over are dropped.
  template <typename Wanted>
  std::optional<xcb_generic_event_t> awaitEvent(Wanted wanted, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      x11::Event event(xcb_poll_for_event(connection));
      if (!event) {
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&readable, 1, 50);
        continue;
      }
      std::optional<xcb_generic_event_t> taken;
      if (wanted(*event)) {
        taken = *event;
      }
      if (taken) {
        return taken;
      }
    }
    return std::nullopt;
  }
  // The next client message of this type that reaches this client.
  std::optional<xcb_client_message_event_t> awaitMessage(xcb_atom_t type,
                                                         std::chrono::milliseconds within) {
    auto event = awaitEvent(
        [&](const xcb_generic_event_t& any) {
          return (any.response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                 reinterpret_cast<const xcb_client_message_event_t&>(any).type == type;
        },
        within);
    if (!event) {
      return std::nullopt;
    }
    return reinterpret_cast<const xcb_client_message_event_t&>(*event);
  }

  xcb_connection_t* connection;
  xcb_window_t root;
  xcb_window_t replyWindow;
  std::map<uint32_t, uint32_t> dones;  // status by serial, of DONEs nobody asked for yet
};

}  // namespace qv::winsys::testing
