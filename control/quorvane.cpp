#include "control/quorvane.h"

#include <algorithm>
#include <array>

#include "control/mod_quorvane.h"
#include "control/quorvane_design.h"
#include "control/user32.h"
#include "platform/base/utf.h"
#include "platform/host/host_error.h"

namespace qv::control {
namespace {

constexpr std::u16string_view kRequestPrefix = u"\u00A7ACK_REQUEST:";
constexpr std::u16string_view kReplyPrefix = u"\u00A7ACK_RECIEVED:";
// The same in UTF-8, to tell the texts that are no acknowledgement without converting them.
constexpr std::string_view kRequestPrefixUtf8 =
    "\xC2\xA7"
    "ACK_REQUEST:";
constexpr std::string_view kReplyPrefixUtf8 =
    "\xC2\xA7"
    "ACK_RECIEVED:";

// Requests made inside handlers that peers accepted and have yet to answer; beyond this many,
// a peer that accepts requests and never answers them has had its chance.
constexpr std::size_t kMostAwaitedAnswers = 16;

std::u16string handleKey(int32_t handle) {
  std::u16string key = u"K";
  for (char c : std::to_string(handle)) {
    key += static_cast<char16_t>(c);
  }
  return key;
}

// The prefix test ignores the letter case of ASCII letters only; "§" and ":" must be exact.
bool headMatches(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') {
      // Only the incoming text is raised to capitals, so the prefixes themselves must be written
      // in capitals.
      c = static_cast<char16_t>(c - 32);
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

// The same test on UTF-8 bytes: "§" is the same two bytes in every UTF-8 text that starts with
// it, and an ASCII byte is always the character itself.
bool headMatches(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

bool isAcknowledgement(std::string_view text) {
  return headMatches(text, kRequestPrefixUtf8) || headMatches(text, kReplyPrefixUtf8);
}

// Clears a guard however the guarded code ends: a guard left set by a failing handler would
// leave the control deaf for good.
class GuardScope {
 public:
  // The flag is no counter: the end of an inner scope on the same flag would clear it while the
  // outer one still runs.
  explicit GuardScope(bool& guard) : guard_(guard) { guard_ = true; }
  ~GuardScope() { guard_ = false; }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  bool& guard_;
};

SendStatus sendStatusOf(user32::SetTextStatus status) {
  switch (status) {
    case user32::SetTextStatus::Processed:
      return SendStatus::Delivered;
    case user32::SetTextStatus::Accepted:
      return SendStatus::Accepted;
    case user32::SetTextStatus::NoWindow:
      return SendStatus::NoTarget;
    case user32::SetTextStatus::Timeout:
      return SendStatus::TimedOut;
    case user32::SetTextStatus::Disconnected:
      return SendStatus::Disconnected;
    case user32::SetTextStatus::Busy:
    case user32::SetTextStatus::Malformed:
    case user32::SetTextStatus::TooLong:
      break;
  }
  return SendStatus::Refused;
}

}  // namespace

std::u16string HandleDigits(int32_t hwnd) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // Unsigned, so the shift brings in zeros and a negative handle works too: 6699 gives "00001A2B"
  // and -1 gives "FFFFFFFF". The width is always eight digits, which HandleRead relies on.
  auto bits = static_cast<uint32_t>(hwnd);
  std::u16string digits(8, u'0');
  for (int i = 7; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return digits;
}

int32_t HandleRead(std::u16string_view text) {
  // The handle stands in the last eight characters, so colons in the sender's name do no harm:
  // "§ACK_REQUEST:A:B:00001A2B" gives 6699. A shorter text is read whole.
  const std::u16string_view tail = text.size() > 8 ? text.substr(text.size() - 8) : text;
  uint32_t value = 0;
  for (char16_t c : tail) {
    if (c == u' ' || c == u'\t' || c == u'\n') {
      continue;
    }
    int digit = -1;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    }
    if (digit < 0) {
      // Reading ends at the first character that is neither blank nor a hex digit, keeping what
      // came before: "12G4" gives 18, and a text with no digits gives 0.
      break;
    }
    // At most eight digits of four bits each arrive here, so no bit is shifted out of the 32.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

Quorvane::Quorvane() {
  const auto& at = design::kIconPlacement;
  imgIcon = &addImage(u"imgIcon", at.left, at.top, at.width, at.height);
}

void Quorvane::Initialize() {
  host::Frame& outer = addFrame(modQuorvane::kStaticFrameCaption);
  outer.setCaption(modQuorvane::kStaticFrameCaption);
  mobjTargetFrame = &addFrame(u"mobjTargetFrame", &outer);
  QuorvaneBox = &addTextBox(u"QuorvaneBox", mobjTargetFrame);
  QuorvaneBox->onChange([this] { QuorvaneBox_Change(); });
  QuorvaneBox->onTextWhileBusy([this](std::string_view text) { return TakeAnswerUtf8(text); });
  RegisterLocalInstance(Hwnd());
}

void Quorvane::Terminate() {
  UnregisterLocalInstance(Hwnd());
  mcolLocal.reset();
}

void Quorvane::Resize() {
  // A Resize that arrives while the size is being set below ends here instead of recursing.
  if (mbInResize) {
    return;
  }
  GuardScope guard(mbInResize);
  imgIcon->move(0, 0);
  setWidth(imgIcon->width());
  setHeight(imgIcon->height());
  // User mode is true in a running container, so the control shows only at design time.
  setExtenderProperty(u"Visible", !ambientUserMode());
}

void Quorvane::Show() {
  setExtenderProperty(u"Visible", !ambientUserMode());
}

void Quorvane::LocalWindowName(std::u16string NewName) {
  mstrLocalWindowName = std::move(NewName);
  // This caption is the name that peers search for, so the new name takes effect for them here.
  mobjTargetFrame->setCaption(mstrLocalWindowName);
  // The entry's key is made from the handle and does not change with the name, so the old entry
  // has to go before the new one is added.
  UnregisterLocalInstance(Hwnd());
  RegisterLocalInstance(Hwnd());
  if (!mbLoadingProperties) {
    propertyChanged(u"LocalWindowName");
  }
}

void Quorvane::TargetWindowName(std::u16string NewName) {
  mstrTargetWindowName = std::move(NewName);
  propertyChanged(u"TargetWindowName");
}

void Quorvane::RegisterLocalInstance(int32_t handle) {
  if (!mcolLocal) {
    mcolLocal = std::make_shared<WindowIDCollection>();
  }
  auto entry = std::make_shared<clsWindowID>();
  // Only the host handle goes in, as ParentHwnd, because that is the field ControlHostProc
  // compares when it skips a window.
  SetParentHwnd(*entry, handle);
  SetWindowName(*entry, mstrLocalWindowName);
  host::resumeNext([&] { mcolLocal->add(entry, handleKey(handle)); });
}

void Quorvane::UnregisterLocalInstance(int32_t handle) {
  host::resumeNext([&] {
    if (!mcolLocal) {
      throw host::HostError(host::error_number::kObjectRequired, "control: no exclusion list");
    }
    mcolLocal->remove(handleKey(handle));
  });
}

std::shared_ptr<WindowIDCollection> Quorvane::QVControls() {
  auto found = std::make_shared<WindowIDCollection>();
  auto self = std::make_shared<clsWindowID>();
  SetParentHwnd(*self, Hwnd());
  found->add(self, u"Temp");
  modQuorvane::CollectInstances(found);
  found->remove(u"Temp");
  return found;
}

bool Quorvane::SendCmdString(std::u16string NewCmdString,
                             const std::shared_ptr<_clsWindowID>& oDirectID) {
  const std::u16string text = std::move(NewCmdString);
  // A NUL ends the text in transit, so only what precedes it has to fit.
  return sendNarrow(
      text.empty(),
      [&](std::string& storage) -> std::string_view {
        storage = user32::toNarrow(modQuorvane::TrimAtNull(text));
        return storage;
      },
      oDirectID);
}

bool Quorvane::SendCmdUtf8(std::string_view text, const std::shared_ptr<_clsWindowID>& oDirectID) {
  // The caller has found no NUL in the text; one that does not fit is searched all the same, as
  // what precedes a NUL would be all that goes.
  return sendNarrow(
      text.empty(),
      [&](std::string&) {
        return text.size() <= user32::maxTextBytes() ? text : base::untilNul(text);
      },
      oDirectID);
}

bool Quorvane::sendNarrow(bool empty, const std::function<std::string_view(std::string&)>& narrowed,
                          const std::shared_ptr<_clsWindowID>& oDirectID) {
  if (empty) {
    mlLastSendStatus = SendStatus::Refused;
    return false;
  }
  const int32_t target =
      oDirectID ? oDirectID->Hwnd() : modQuorvane::FindTargetBox(mstrTargetWindowName, mcolLocal);
  if (mAsk.open && mAsk.box == 0) {
    mAsk.box = target > 0 ? target : -1;  // RequestAck's own send; later ones are other texts
  }
  std::string storage;
  const std::string_view narrow = narrowed(storage);
  const bool fits = narrow.size() <= user32::maxTextBytes();
  SendStatus outcome = target > 0 ? SendStatus::Refused : SendStatus::NoTarget;
  // A search cut short by its bound never got to look everywhere, so the peer may be there;
  // nothing was sent, as when a peer does not answer in time.
  if (!oDirectID && target == 0 && modQuorvane::LastWalkCutShort()) {
    outcome = SendStatus::TimedOut;
  }
  if (target > 0 && fits) {
    outcome =
        sendStatusOf(static_cast<user32::SetTextStatus>(user32::SendSetTextA(target, narrow)));
  }
  host::DoEvents();
  // Set after the yield: sends made meanwhile by this instance's own handlers must not
  // overwrite what the caller is about to read of its own send.
  mlLastSendStatus = outcome;
  return target > 0 && fits;
}

void Quorvane::RequestAck(const std::shared_ptr<_clsWindowID>& oDirectID) {
  const std::u16string request = std::u16string(kRequestPrefix) + mstrLocalWindowName + u":" +
                                 HandleDigits(QuorvaneBox->hWnd());
  if (!mbInChange || mAnswerInsideHandler != AnswerInsideHandler::Taken) {
    SendCmdString(request, oDirectID);
    return;
  }
  // Asked from inside a handler. Were the reply to arrive as a message once the handler has
  // returned, a handler that asks on every message would ask again, and with a peer that
  // answers every request the two would never stop: the reply answers this request instead.
  Ask sent;
  {
    struct Restore {
      Ask& ask;
      Ask outer;
      ~Restore() { ask = outer; }
    } restore{mAsk, mAsk};
    mAsk = Ask{true, 0, false};
    SendCmdString(request, oDirectID);
    sent = mAsk;
  }
  // A peer that holds the request answers it later, when this handler may be over.
  if (!sent.answered && sent.box > 0 && mlLastSendStatus == SendStatus::Accepted) {
    if (mlAwaitedAnswers.size() >= kMostAwaitedAnswers) {
      mlAwaitedAnswers.pop_front();
    }
    mlAwaitedAnswers.push_back(sent.box);
  }
}

// The answer to a request made inside a handler is a reply whose digits name the box the
// request went to. While that request's send is under way every such reply answers it (a
// peer answers each request once; more replies can only be answers to earlier requests), and
// ReceiveString holds it as after any RequestAck. A box that accepted the request and had not
// answered when the send returned answers it with its next reply, which raises nothing and
// leaves ReceiveString to the text that the running handler, if any, was given.
bool Quorvane::TakeAnswer(const std::u16string& text) {
  if (!headMatches(text, kReplyPrefix)) {
    return false;
  }
  const int32_t from = HandleRead(text);
  if (from <= 0) {
    return false;
  }
  if (mAsk.open && from == mAsk.box) {
    mAsk.answered = true;
    mReceiveString = std::make_shared<const base::TwoWayText>(text.substr(1));
    return true;
  }
  const auto late = std::find(mlAwaitedAnswers.begin(), mlAwaitedAnswers.end(), from);
  if (late == mlAwaitedAnswers.end()) {
    return false;
  }
  mlAwaitedAnswers.erase(late);
  return true;
}

bool Quorvane::TakeAnswerUtf8(std::string_view text) {
  return headMatches(text, kReplyPrefixUtf8) && TakeAnswer(base::fromUtf8(text));
}

void Quorvane::CmdString(std::u16string NewCmdString) {
  mstrCmdString = std::move(NewCmdString);
  if (mbLoadingProperties) {
    return;
  }
  // The change handler of the control's own box runs on this text, so it is treated like a message
  // from a peer.
  QuorvaneBox->setText(mstrCmdString);
  propertyChanged(u"CmdString");
}

void Quorvane::SetReceiveString(base::TwoWayText text) {
  mReceiveString = std::make_shared<const base::TwoWayText>(std::move(text));
  const std::shared_ptr<const base::TwoWayText> raised = mReceiveString;
  raiseTextEvent(contract::event_id::kMessageReceived, contract::kMessageReceivedName, *raised);
}

void Quorvane::QuorvaneBox_Change() {
  if (mbLoadingProperties || mbInChange) {
    return;
  }
  GuardScope guard(mbInChange);
  base::TwoWayText received = QuorvaneBox->takeText();
  QuorvaneBox->setText(u"");

  // A message goes to the handler as its bytes came; only an acknowledgement is read here.
  if (!isAcknowledgement(received.utf8())) {
    SetReceiveString(std::move(received));
    host::DoEvents();
    return;
  }
  const std::u16string t = base::fromUtf8(received.utf8());
  if (TakeAnswer(t)) {
    // A late answer to a request made inside a handler.
  } else if (headMatches(t, kRequestPrefix)) {
    raise(contract::event_id::kACKRequested, contract::kACKRequestedName,
          t.substr(kRequestPrefix.size()));
    auto requester = std::make_shared<clsWindowID>();
    SetHwnd(*requester, HandleRead(t));
    const std::u16string reply = std::u16string(kReplyPrefix) + mstrLocalWindowName + u":" +
                                 HandleDigits(QuorvaneBox->hWnd());
    SendCmdString(reply, requester);
  } else if (headMatches(t, kReplyPrefix)) {
    SetReceiveString(base::TwoWayText(t.substr(1)));
  }
  host::DoEvents();
}

void Quorvane::raise(int32_t dispid, std::u16string_view name, std::u16string arg) {
  const std::array<std::u16string, 1> args{std::move(arg)};
  raiseEvent(dispid, name, args);
}

// Each name defaults to the container's name for the instance. mstrLastDisplayName holds only
// names that came from the container, so a rename carries LocalWindowName along only while it
// still equals the container's last name: a name set explicitly survives renames.
void Quorvane::InitProperties() {
  // While this is set, LocalWindowName reports no change to the container and emptying the box is
  // not taken for a message.
  GuardScope loading(mbLoadingProperties);
  mstrTargetWindowName = ambientDisplayName();
  mstrLastDisplayName = mstrTargetWindowName;
  LocalWindowName(mstrTargetWindowName);
  QuorvaneBox->setText(u"");
}

void Quorvane::ReadProperties(const host::PropertyBag& bag) {
  mstrTargetWindowName = bag.read(u"TargetWindowName", ambientDisplayName());
  GuardScope loading(mbLoadingProperties);
  mstrLastDisplayName = ambientDisplayName();
  LocalWindowName(bag.read(u"LocalWindowName", mstrLastDisplayName));
  QuorvaneBox->setText(u"");
}

void Quorvane::WriteProperties(host::PropertyBag& bag) {
  // The defaults are the ones ReadProperties uses for a missing entry; both sides have to change
  // together.
  bag.write(u"LocalWindowName", mstrLocalWindowName, ambientDisplayName());
  bag.write(u"TargetWindowName", mstrTargetWindowName, ambientDisplayName());
}

void Quorvane::AmbientChanged(std::u16string_view propertyName) {
  // With "Q1" as the last name, a control still called "Q1" follows a rename to "Q2", while one
  // called "Bob" returns here. The target name is not touched in either case.
  if (propertyName != u"DisplayName" || mstrLocalWindowName != mstrLastDisplayName) {
    return;
  }
  GuardScope loading(mbLoadingProperties);
  mstrLastDisplayName = ambientDisplayName();
  LocalWindowName(mstrLastDisplayName);
}

}  // namespace qv::control
