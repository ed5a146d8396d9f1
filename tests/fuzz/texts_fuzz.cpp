// What a control makes of any text another program writes into its box: an acknowledgement
// request (its prefix in any letter case, then a name and a handle of eight hex digits that
// may be anything), an acknowledgement's reply, or a plain message. Whatever the text, the
// control raises exactly the event its prefix calls for, with the text's rest, and stays able
// to take the next text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/quorvane.h"
#include "control/user32.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"

namespace {

using namespace qv;

constexpr std::u16string_view kRequest = u"\u00A7ACK_REQUEST:";
constexpr std::u16string_view kReply = u"\u00A7ACK_RECIEVED:";

bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

// Both groupings of malformed bytes step through the whole text and agree on where it goes
// wrong; the control's count is what its conversion makes; a valid text converts back as it was.
void checkUtf8(std::string_view bytes) {
  std::size_t byLead = 0;
  for (std::size_t at = 0; at < bytes.size(); ++byLead) {
    const base::Utf8Unit unit = base::utf8UnitAt(bytes, at);
    const base::Utf8Unit subpart = base::utf8UnitAt(bytes, at, base::Malformed::MaximalSubpart);
    if (unit.size == 0 || unit.valid != subpart.valid || subpart.size > unit.size ||
        (unit.valid && unit.size != subpart.size)) {
      std::abort();
    }
    at += unit.size;
  }
  const std::u16string wide = base::fromUtf8(bytes);
  std::size_t points = 0;
  for (char16_t unit : wide) {
    points += unit >= 0xDC00 && unit <= 0xDFFF ? 0 : 1;
  }
  const auto invalid = base::firstInvalidUtf8(bytes);
  if (byLead != base::characterCount(bytes) || points != byLead ||
      base::isValidUtf8(bytes) != !invalid || (base::toUtf8(wide) == bytes) != !invalid ||
      (invalid && !base::isValidUtf8(bytes.substr(0, *invalid)))) {
    std::abort();
  }
  // The one-pass checks of a long text say what a search for its NUL and a check do.
  const std::string_view before = base::untilNul(bytes);
  const base::TextScan scan = base::scanText(bytes);
  const base::CheckedText copy = base::copyCheckedUntilNul(bytes);
  if (scan.nul != bytes.find('\0') || scan.validUtf8 != base::isValidUtf8(before) ||
      copy.text != before || copy.validUtf8 != base::isValidUtf8(before)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto desktop = std::make_shared<winsys::MemoryDesktop>();
  auto previous = winsys::installWindowSystem(desktop);
  {
    host::Form form(u"fuzz");
    std::vector<host::ControlEvent> events;
    form.onEvent([&](const host::ControlEvent& event) { events.push_back(event); });
    form.add<control::Quorvane>(u"Receiver");
    auto& sender = form.add<control::Quorvane>(u"Sender");
    sender.TargetWindowName(u"Receiver");

    // A prefix the fuzzer need not find by itself, in the case the first byte asks for.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && (bytes[0] & 3) != 0) {
      const std::string prefix = (bytes[0] & 1) ? "\xC2\xA7"
                                                  "ack_request:"
                                                : "\xC2\xA7"
                                                  "ACK_RECIEVED:";
      bytes = prefix + bytes.substr(1);
    }
    const std::u16string text = control::user32::fromNarrow(bytes.substr(0, bytes.find('\0')));
    const bool sent = sender.SendCmdString(text);
    if (text.empty() != !sent) {
      std::abort();
    }
    std::vector<host::ControlEvent> toReceiver;
    for (const auto& event : events) {
      if (event.control == u"Receiver") {
        toReceiver.push_back(event);
      }
    }
    if (!text.empty()) {
      if (toReceiver.empty() || toReceiver.front().args.size() != 1) {
        std::abort();
      }
      const host::ControlEvent& first = toReceiver.front();
      if (startsWithIgnoringAsciiCase(text, kRequest)) {
        if (first.name != u"ACKRequested" || first.args[0] != text.substr(kRequest.size())) {
          std::abort();
        }
      } else if (startsWithIgnoringAsciiCase(text, kReply)) {
        if (first.name != u"MessageReceived" || first.args[0] != text.substr(1)) {
          std::abort();
        }
      } else if (first.name != u"MessageReceived" || first.args[0] != text) {
        std::abort();
      }
    }
    // It takes the next text. (Its box may still hold a reply the control sent itself: a
    // request that names the receiver's own box is answered into it while its processing
    // runs, and its own thread's write is not processed then.)
    events.clear();
    if (!sender.SendCmdString(u"next") || events.empty() ||
        events.back().args != std::vector<std::u16string>{u"next"}) {
      std::abort();
    }
  }
  winsys::installWindowSystem(previous);
  return 0;
}
