#include "platform/host/intrinsics.h"

#include <utility>

#include "platform/base/utf.h"

namespace qv::host {
namespace {

winsys::WindowSystem& desktop() {
  return winsys::activeWindowSystem();
}

std::string className(std::string_view kind) {
  return std::string(kClassPrefix) + std::string(kind);
}

// Answers a text as processed once its Change handler is over, however it ended: the handler
// ran, and the sender must not wait out its bound for a text that was handled.
class AnswerWhenDone {
 public:
  explicit AnswerWhenDone(const winsys::SetTextReply* reply) : reply_(reply) {}
  ~AnswerWhenDone() {
    if (reply_ != nullptr && *reply_) {
      try {
        (*reply_)(winsys::SetTextStatus::Processed);
      } catch (...) {
        // Nothing more can reach that sender; its own bound ends its wait.
      }
    }
  }
  AnswerWhenDone(const AnswerWhenDone&) = delete;
  AnswerWhenDone& operator=(const AnswerWhenDone&) = delete;

 private:
  const winsys::SetTextReply* reply_;
};

}  // namespace

Frame::Frame(std::u16string name, Hwnd parent)
    : name_(std::move(name)),
      window_(desktop().createWindow({className(winsys::shape::kFrameKind.utf8()), "", parent})) {}

Frame::~Frame() {
  desktop().destroyWindow(window_);
}

void Frame::setCaption(std::u16string_view caption) {
  caption_ = caption;
  desktop().setCaption(window_, base::toUtf8(caption_));
}

TextBox::TextBox(std::u16string name, Hwnd parent)
    : name_(std::move(name)),
      window_(desktop().createWindow({className(winsys::shape::kTextBoxKind.utf8()), "", parent})) {
  desktop().setTextHook(window_,
                        [this](winsys::IncomingText incoming) { receive(std::move(incoming)); });
}

TextBox::~TextBox() {
  desktop().setTextHook(window_, {});
  for (auto& waiting : queue_) {
    waiting.reply(winsys::SetTextStatus::Busy);
  }
  desktop().destroyWindow(window_);
}

void TextBox::setText(std::u16string_view text) {
  // A text from elsewhere arrives cut at its first NUL; one written here ends there too.
  take(base::TwoWayText(std::u16string(base::untilNul(text))), nullptr);
}

void TextBox::receive(winsys::IncomingText incoming) {
  const bool foreign = incoming.origin == winsys::SetTextOrigin::Foreign;
  if (!foreign || changeDepth_ == 0) {
    // A handler that runs long (it waits in a send of its own, or in a dialog) must not make
    // this text's sender run into its bound: the desktop accepts the text for the box then.
    if (foreign && incoming.hold) {
      incoming.hold();
    }
    take(base::TwoWayText(std::move(incoming.text), incoming.validUtf8), &incoming.reply);
    return;
  }
  // A Change handler is running: the text waits for it to return, unless the control takes
  // it now.
  if (whileBusy_ && whileBusy_(incoming.text)) {
    incoming.reply(winsys::SetTextStatus::Processed);
    return;
  }
  if (queue_.size() >= kQueueCapacity) {
    incoming.reply(winsys::SetTextStatus::Busy);
    return;
  }
  if (desktop().isSending()) {
    // This thread waits for another program, which may be waiting for this one in turn;
    // holding this sender too could tie them all up until their bounds run out.
    incoming.reply(winsys::SetTextStatus::Accepted);
    incoming.reply = [](winsys::SetTextStatus) {};
  } else if (incoming.hold) {
    incoming.hold();
  }
  queue_.push_back(std::move(incoming));
}

// Each text is answered as soon as its own handler has returned, before the texts that
// queued up meanwhile are delivered.
void TextBox::take(base::TwoWayText text, const winsys::SetTextReply* reply) {
  {
    AnswerWhenDone answer(reply);
    text_ = std::move(text);
    runChange();
  }
  if (changeDepth_ == 0 && !draining_) {
    deliverQueued();
  }
}

void TextBox::runChange() {
  ++changeDepth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{changeDepth_};
  if (change_) {
    change_();
  }
}

// Texts that arrive while a queued one is processed join the same queue, so one loop keeps
// them in arrival order without nesting.
void TextBox::deliverQueued() {
  draining_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{draining_};
  while (!queue_.empty()) {
    winsys::IncomingText next = std::move(queue_.front());
    queue_.pop_front();
    AnswerWhenDone answer(&next.reply);
    text_ = base::TwoWayText(std::move(next.text), next.validUtf8);
    runChange();
  }
}

}  // namespace qv::host
