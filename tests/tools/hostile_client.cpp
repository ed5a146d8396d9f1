// A client that plays against the senders on its display, for the tests of what a sender
// believes and what a receiver takes. It watches the root for new reply windows (class
// QuorvaneReplyWindow) and the carriers they hold.
//   hostile_client forge BOX    answers in BOX's place: DONEs saying processed or accepted,
//                               for serials 1 to 8, a few random ones and the serial stamped
//                               on each carrier that shows up; prints "FORGED SERIAL" for each
//                               stamp it answered
//   hostile_client replay BOX   prints "SEEN SERIAL" for each carrier that shows up; once it
//                               is taken off its window, writes it back as it was and sends its
//                               request to BOX again, three times; prints "REPLAYED SERIAL"
// It prints "READY" once it watches, and runs until its stdin ends.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/winsys/x11/x11_reply.h"

namespace {

using qv::winsys::x11::reply;

xcb_connection_t* gConnection = nullptr;

xcb_atom_t atom(const char* name) {
  auto interned =
      reply(xcb_intern_atom_reply, gConnection,
            xcb_intern_atom(gConnection, 0, static_cast<uint16_t>(std::strlen(name)), name));
  return interned ? interned->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void send(xcb_window_t to, xcb_atom_t type, xcb_window_t window,
          const std::array<uint32_t, 5>& data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  std::memcpy(message.data.data32, data.data(), sizeof message.data.data32);
  xcb_send_event(gConnection, 0, to, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
}

void roundTrip() {
  reply(xcb_get_input_focus_reply, gConnection, xcb_get_input_focus(gConnection));
}

bool isReplyWindow(xcb_window_t window) {
  auto wmClass =
      reply(xcb_get_property_reply, gConnection,
            xcb_get_property(gConnection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64));
  if (!wmClass) {
    return false;
  }
  const std::string value(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get())));
  return value.find(std::string("QuorvaneReplyWindow")) != std::string::npos;
}

// A carrier's whole value and type, or nothing when it is not there.
struct Carrier {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string value;
};

Carrier readCarrier(xcb_window_t window, xcb_atom_t property) {
  Carrier carrier;
  auto value = reply(
      xcb_get_property_reply, gConnection,
      xcb_get_property(gConnection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 22));
  if (value && value->format == 8) {
    carrier.type = value->type;
    carrier.value.assign(static_cast<const char*>(xcb_get_property_value(value.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
  }
  return carrier;
}

uint32_t stampOf(const std::string& value) {
  uint32_t serial = 0;
  for (std::size_t i = 0; i < 4 && i < value.size(); ++i) {
    serial |= uint32_t{static_cast<uint8_t>(value[i])} << (8 * i);
  }
  return serial;
}

bool inputEnded() {
  pollfd input{0, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) {
    return false;
  }
  char byte;
  return read(0, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_client forge|replay BOX\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto box = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 10));
  gConnection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(gConnection) != 0) {
    std::fprintf(stderr, "hostile_client: cannot open the display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(gConnection)).data->root;
  const xcb_atom_t done = atom("_QUORVANE_SETTEXT_DONE");
  const xcb_atom_t setText = atom("_QUORVANE_SETTEXT");
  std::vector<xcb_atom_t> carriers;
  for (int depth = 0; depth < 8; ++depth) {
    carriers.push_back(atom(("_QUORVANE_TEXT_" + std::to_string(depth)).c_str()));
  }
  const uint32_t newTopLevels = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(gConnection, root, XCB_CW_EVENT_MASK, &newTopLevels);
  roundTrip();
  say("READY");

  std::mt19937 random{std::random_device{}()};
  auto forge = [&](xcb_window_t replyWindow, std::vector<uint32_t> serials) {
    for (int i = 0; i < 8; ++i) {
      serials.push_back(static_cast<uint32_t>(i + 1));
      serials.push_back(static_cast<uint32_t>(random()));
    }
    for (uint32_t serial : serials) {
      for (uint32_t status : {0u, 3u}) {
        send(replyWindow, done, replyWindow, {box, status, serial, 0, 0});
      }
    }
    xcb_flush(gConnection);
  };
  // What each watched window's carriers held when last seen, for the replay.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Carrier> seen;
  std::set<uint32_t> replayed;
  while (!inputEnded()) {
    const qv::winsys::x11::Event event(xcb_poll_for_event(gConnection));
    if (!event) {
      if (xcb_connection_has_error(gConnection) != 0) {
        return 1;
      }
      pollfd ready[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(gConnection), POLLIN, 0}};
      poll(ready, 2, 100);
      continue;
    }
    auto sawCarrier = [&](xcb_window_t window, xcb_atom_t property) {
      Carrier now = readCarrier(window, property);
      if (now.value.size() < 4) {
        return;
      }
      const uint32_t serial = stampOf(now.value);
      // A carrier written while the watch was being set is both read here and told of by an
      // event: one text, said once.
      if (const auto before = seen.find({window, property});
          before != seen.end() && before->second.value.size() >= 4 &&
          stampOf(before->second.value) == serial) {
        before->second = std::move(now);
        return;
      }
      if (mode == "forge") {
        forge(window, {serial});
        say("FORGED " + std::to_string(serial));
      } else {
        say("SEEN " + std::to_string(serial));
      }
      seen[{window, property}] = std::move(now);
    };
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_CREATE_NOTIFY) {
      const xcb_window_t window = reinterpret_cast<xcb_create_notify_event_t*>(event.get())->window;
      // Watch its properties first, then look at what it has already: its class and a first
      // carrier may have come before the watch.
      const uint32_t changes = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(gConnection, window, XCB_CW_EVENT_MASK, &changes);
      roundTrip();
      if (isReplyWindow(window)) {
        if (mode == "forge") {
          forge(window, {});
        }
        for (xcb_atom_t property : carriers) {
          sawCarrier(window, property);
        }
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      const bool carrier =
          std::find(carriers.begin(), carriers.end(), change->atom) != carriers.end();
      if (mode == "forge" && change->atom == XCB_ATOM_WM_CLASS &&
          change->state == XCB_PROPERTY_NEW_VALUE && isReplyWindow(change->window)) {
        forge(change->window, {});
      } else if (carrier && change->state == XCB_PROPERTY_NEW_VALUE) {
        sawCarrier(change->window, change->atom);
      } else if (carrier && change->state == XCB_PROPERTY_DELETE && mode == "replay") {
        auto taken = seen.find({change->window, change->atom});
        if (taken != seen.end()) {
          const Carrier copy = taken->second;
          seen.erase(taken);
          const uint32_t serial = stampOf(copy.value);
          if (!replayed.insert(serial).second) {
            continue;
          }
          const auto length = static_cast<uint32_t>(copy.value.size() - 4);
          for (int round = 0; round < 3; ++round) {
            xcb_change_property(gConnection, XCB_PROP_MODE_REPLACE, change->window, change->atom,
                                copy.type, 8, static_cast<uint32_t>(copy.value.size()),
                                copy.value.data());
            send(box, setText, box, {change->window, change->atom, serial, 3, length});
            roundTrip();
          }
          say("REPLAYED " + std::to_string(serial));
        }
      }
    }
  }
  xcb_disconnect(gConnection);
  return 0;
}
