// The commands that look for peers and hand them texts: list, send and ack. List and ack host
// one control on a hidden form of their own; send needs none.
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"
#include "tools/cli.h"
#include "tools/cli_send.h"

namespace qv::cli {
namespace {

using control::Quorvane;
using control::SendStatus;

// Everything the descriptor holds, or up to one byte more than a send can carry, which is
// enough for the send to refuse it as too long.
std::string readUpToLimit(int fd, const std::string& name) {
  std::string content;
  char chunk[65536];
  while (content.size() <= winsys::kMaxTextBytes) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  if (content.size() > winsys::kMaxTextBytes) {
    content.resize(winsys::kMaxTextBytes + 1);
  }
  return content;
}

// The content given: the one word; the file's (- for stdin); or, for the word - or no word
// at all with stdin not a terminal, what stdin holds.
std::string sendContent(const Arguments& args) {
  const auto file = args.option("file");
  const bool piped = !file && args.words.empty() && !stdinIsTerminal();
  if (!piped && args.words.size() != (file ? 0u : 1u)) {
    throw UsageError{"send takes exactly one TEXT, - (standard input) or --file PATH"};
  }
  if (!file && !piped && args.words.front() != "-") {
    return args.words.front();
  }
  if (!file || *file == "-") {
    return readUpToLimit(standardInputBytes(), "standard input");
  }
  const int fd = openForReading(*file);
  if (fd < 0) {
    throw std::runtime_error("cannot read " + *file + ": " + std::strerror(errno));
  }
  try {
    std::string content = readUpToLimit(fd, *file);
    ::close(fd);
    return content;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The text to send: the one word given, or the content read up to its first NUL, where a
// text ends in transit; what is left may be empty, and is then not sent.
std::string sendText(const Arguments& args) {
  return std::string(base::untilNul(sendContent(args)));
}

// A send by name whose search ran past its bound sent nothing: say so, not that the peer
// was silent.
std::optional<int> searchCutShort(SendStatus status, const Peer& peer, std::string_view what) {
  if (status != SendStatus::TimedOut || peer.hwnd != 0 ||
      !control::modQuorvane::LastWalkCutShort()) {
    return std::nullopt;
  }
  complain("not sent: the search of the display for \"" + escapeLine(peer.name) +
           "\" did not end within " + sendBound() + "; the " + std::string(what) + " was not sent");
  return kTimedOut;
}

// A send needs no control of the sender's own: the walk finds the peer, and the text leaves
// from the reply window the desktop makes for the thread's first send. Nothing else is made
// on the server, and nothing of ours is there for the walk to pass over. The outcome is the
// control's SendCmdString's for the same text.
SendStatus sendBare(const Peer& peer, const std::string& text, bool& found) {
  if (text.empty()) {
    return SendStatus::Refused;
  }
  try {
    const int32_t target = peer.hwnd != 0 ? peer.hwnd
                                          : control::modQuorvane::FindTargetBox(
                                                base::fromUtf8(peer.name),
                                                std::make_shared<control::WindowIDCollection>());
    if (target <= 0) {
      return peer.hwnd == 0 && target == 0 && control::modQuorvane::LastWalkCutShort()
                 ? SendStatus::TimedOut
                 : SendStatus::NoTarget;
    }
    if (text.size() > winsys::kMaxTextBytes) {
      return SendStatus::Refused;
    }
    found = true;
    switch (winsys::activeWindowSystem().sendSetText(target, text)) {
      case winsys::SetTextStatus::Processed:
        return SendStatus::Delivered;
      case winsys::SetTextStatus::Accepted:
        return SendStatus::Accepted;
      case winsys::SetTextStatus::NoWindow:
        return SendStatus::NoTarget;
      case winsys::SetTextStatus::Timeout:
        return SendStatus::TimedOut;
      case winsys::SetTextStatus::Disconnected:
        return SendStatus::Disconnected;
      case winsys::SetTextStatus::Busy:
      case winsys::SetTextStatus::Malformed:
      case winsys::SetTextStatus::TooLong:
        break;
    }
    return SendStatus::Refused;
  } catch (const winsys::ConnectionLost&) {
    return SendStatus::Disconnected;
  }
}

}  // namespace

int runList(const Arguments& args) {
  if (!args.words.empty()) {
    throw UsageError{"list takes no arguments"};
  }
  openOneShotDesktop();
  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  auto& desktop = winsys::activeWindowSystem();
  const auto peers = q.QVControls();
  std::vector<winsys::Hwnd> hosts;
  for (const auto& peer : *peers) {
    hosts.push_back(peer->ParentHwnd());
  }
  // Asked together: one exchange with the server for the whole listing.
  const auto owners = desktop.windowOwners(hosts);
  const bool json = args.given("json");
  std::string out = json ? "[" : "";
  std::size_t listed = 0;
  for (const auto& peer : *peers) {
    const std::string name = base::toUtf8(peer->WindowName());
    const auto& owner = owners.at(listed++);
    if (json) {
      out += std::string(out.size() > 1 ? ",\n " : "\n ") + "{\"name\": " + jsonString(name) +
             ", \"hwnd\": " + std::to_string(peer->Hwnd());
      if (owner) {
        out += ", \"program\": " + jsonString(owner->program) +
               ", \"pid\": " + std::to_string(owner->pid);
      }
      out += "}";
      continue;
    }
    std::string line = escapeLine(name) + "\thwnd:" + std::to_string(peer->Hwnd());
    if (owner) {
      line += "\tprogram:" + escapeLine(owner->program) + "\tpid:" + std::to_string(owner->pid);
    }
    printLine(line);
  }
  if (json) {
    printLine(out + (out.size() > 1 ? "\n]" : "]"));
  }
  // A walk over a broken connection finds nothing; a list cut short must not pass for whole.
  desktop.pump();
  if (control::modQuorvane::LastWalkCutShort()) {
    complain("the list stopped early: the search of the display did not end within " + sendBound() +
             "; only the controls found by then are listed");
    return kTimedOut;
  }
  return kOk;
}

int runSend(const Arguments& args) {
  const Peer peer = Peer::of(args);
  const std::string bytes = sendText(args);
  // The text would cross as UTF-8 and arrive altered. One too long to send at all may be cut
  // inside a character where the reading stopped; it is refused as too long instead.
  if (bytes.size() <= winsys::kMaxTextBytes) {
    if (const auto at = base::firstInvalidUtf8(bytes)) {
      complain("not sent: the text is not valid UTF-8 (at byte offset " + std::to_string(*at) +
               ")");
      return kRefused;
    }
  }
  openOneShotDesktop();
  bool found = false;
  const SendStatus status = sendBare(peer, bytes, found);
  if (const auto cut = searchCutShort(status, peer, "text")) {
    return *cut;
  }
  return reportSend(status, peer, "text", bytes, found ? Target::Found : Target::Unknown);
}

int runAck(const Arguments& args) {
  const Peer peer = Peer::of(args);
  if (!args.words.empty()) {
    throw UsageError{"ack takes no TEXT"};
  }
  openOneShotDesktop();
  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  if (const auto name = args.name("as")) {
    q.LocalWindowName(base::fromUtf8(*name));
  }
  q.TargetWindowName(base::fromUtf8(peer.name));
  std::optional<std::string> reply;
  form.onEvent([&](const host::ControlEvent& event) {
    if (event.dispid == control::contract::event_id::kMessageReceived && !reply) {
      reply = base::toUtf8(event.args.front());
    }
  });
  // A peer that processes the request answers while the request's send waits; one that
  // accepted it answers once it is free, so that reply is waited for, within the same bound.
  const SendStatus status = sendWith(q, [&] { q.RequestAck(peer.direct()); });
  if (const auto cut = searchCutShort(status, peer, "request")) {
    return *cut;
  }
  const bool taken = status == SendStatus::Delivered || status == SendStatus::Accepted;
  if (taken && !reply) {
    try {
      pumpUntil([&] { return reply.has_value(); },
                std::chrono::steady_clock::now() + winsys::kSetTextTimeout);
    } catch (const winsys::ConnectionLost&) {
      complain("lost the connection to " + desktopPlace() +
               " while waiting for the acknowledgement of " + peer.who());
      return kDisconnected;
    }
  }
  if (reply) {
    printLine(escapeLine(*reply));
    return kOk;
  }
  if (taken) {
    complain(peer.who() + " took the request but sent no acknowledgement within " + sendBound());
    return kTimedOut;
  }
  return reportSend(status, peer, "request");
}

}  // namespace qv::cli
