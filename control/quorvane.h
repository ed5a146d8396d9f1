// The Quorvane control: publishes itself as a small tree of hidden windows whose inner
// caption is its LocalWindowName, finds peers by name, and hands them strings through their
// text box. Usable directly from C++; the component surface wraps this class.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/cls_window_id.h"
#include "control/quorvane_contract.h"
#include "platform/base/two_way_text.h"
#include "platform/host/user_control.h"

namespace qv::control {

// How the last SendCmdString of an instance ended (RequestAck sends through it too). The
// Boolean SendCmdString answers says only that a target was found; this says what came of
// the text.
using SendStatus = contract::SendStatus;

// What becomes of an acknowledgement reply that answers a RequestAck made while the control's
// own Change processing runs (from inside a MessageReceived or ACKRequested handler).
enum class AnswerInsideHandler {
  // It answers that request: no MessageReceived is raised, since that would run the handler
  // that asked once more. One that came while the request waited is in ReceiveString when
  // RequestAck returns.
  Taken,
  // It waits until the handler returns and then arrives as a MessageReceived, for a host
  // that tells acknowledgements from messages by itself.
  Delivered,
};

class Quorvane : public host::UserControl {
 public:
  // Event dispatch ids, as the container's sinks know them.
  static constexpr int32_t kMessageReceivedId = contract::event_id::kMessageReceived;
  static constexpr int32_t kACKRequestedId = contract::event_id::kACKRequested;

  Quorvane();

  std::u16string LocalWindowName() const { return mstrLocalWindowName; }
  void LocalWindowName(std::u16string NewName);
  std::u16string TargetWindowName() const { return mstrTargetWindowName; }
  void TargetWindowName(std::u16string NewName);
  // The control-host window, asked of the host at every call.
  int32_t Hwnd() const { return hostWindow(); }
  // Every other running instance, in walk order; never this one.
  std::shared_ptr<WindowIDCollection> QVControls();

  // True when a target handle above 0 was found or given; says nothing about delivery.
  bool SendCmdString(std::u16string NewCmdString,
                     const std::shared_ptr<_clsWindowID>& oDirectID = nullptr);
  // The same for a text that is well-formed UTF-8 with no NUL already, as the plain API hands
  // them over: its bytes go as they are, with no round trip through UTF-16 and no search for a
  // NUL.
  bool SendCmdUtf8(std::string_view text, const std::shared_ptr<_clsWindowID>& oDirectID = nullptr);
  void RequestAck(const std::shared_ptr<_clsWindowID>& oDirectID = nullptr);
  // What came of the last SendCmdString or RequestAck, read right after it returns.
  SendStatus LastSendStatus() const { return mlLastSendStatus; }
  // Taken unless a host chooses otherwise; not a property of the component.
  void answerInsideHandler(AnswerInsideHandler rule) { mAnswerInsideHandler = rule; }
  std::u16string CmdString() const { return mstrCmdString; }
  void CmdString(std::u16string NewCmdString);
  std::u16string ReceiveString() const {
    return mReceiveString ? mReceiveString->utf16() : std::u16string();
  }

  // --- For inspection by the component surface and tests ---
  const std::shared_ptr<WindowIDCollection>& exclusionList() const { return mcolLocal; }
  int32_t boxHwnd() const { return QuorvaneBox != nullptr ? QuorvaneBox->hWnd() : 0; }
  std::u16string targetFrameCaption() const {
    return mobjTargetFrame != nullptr ? mobjTargetFrame->caption() : std::u16string();
  }
  std::u16string boxText() const {
    return QuorvaneBox != nullptr ? QuorvaneBox->text() : std::u16string();
  }
  const host::Image& icon() const { return *imgIcon; }

 protected:
  void Initialize() override;
  void Terminate() override;
  void Resize() override;
  void Show() override;
  void InitProperties() override;
  void ReadProperties(const host::PropertyBag& bag) override;
  void WriteProperties(host::PropertyBag& bag) override;
  void AmbientChanged(std::u16string_view propertyName) override;

 private:
  void RegisterLocalInstance(int32_t handle);
  void UnregisterLocalInstance(int32_t handle);
  void SetReceiveString(base::TwoWayText text);
  void QuorvaneBox_Change();
  bool TakeAnswer(const std::u16string& text);
  bool TakeAnswerUtf8(std::string_view text);
  void raise(int32_t dispid, std::u16string_view name, std::u16string arg);
  // The send of both forms: `narrowed` gives the text's bytes up to its first NUL, asked for
  // once the target is known; it may keep them in the storage it is given.
  bool sendNarrow(bool empty, const std::function<std::string_view(std::string&)>& narrowed,
                  const std::shared_ptr<_clsWindowID>& oDirectID);

  // Kept as the text came, and shared with the MessageReceived being raised, which a handler
  // that takes an answer meanwhile must not pull from under it.
  std::shared_ptr<const base::TwoWayText> mReceiveString;
  std::u16string mstrLocalWindowName;
  std::u16string mstrLastDisplayName;
  std::u16string mstrTargetWindowName;
  std::u16string mstrCmdString;
  std::shared_ptr<WindowIDCollection> mcolLocal;
  host::Frame* mobjTargetFrame = nullptr;
  bool mbLoadingProperties = false;
  SendStatus mlLastSendStatus = SendStatus::NoTarget;
  host::TextBox* QuorvaneBox = nullptr;

  bool mbInChange = false;  // the change guard
  AnswerInsideHandler mAnswerInsideHandler = AnswerInsideHandler::Taken;
  // A RequestAck made inside the Change processing, while its send is under way.
  struct Ask {
    bool open = false;
    int32_t box = 0;  // 0 until the send has found its target, -1 when it found none
    bool answered = false;
  };
  Ask mAsk;
  // Boxes that accepted such a request but had not answered it when its send returned; each
  // one's next reply answers it.
  std::deque<int32_t> mlAwaitedAnswers;
  bool mbInResize = false;  // the resize guard
  host::Image* imgIcon = nullptr;
};

// Handle digits: the 32 bits of a handle as eight upper-case hexadecimal digits.
std::u16string HandleDigits(int32_t hwnd);
// Reads a handle from the last eight characters of a text, as the acknowledgement does.
int32_t HandleRead(std::u16string_view text);

}  // namespace qv::control
