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

}  // namespace

Frame::Frame(std::u16string name, Hwnd parent)
    : name_(std::move(name)), window_(desktop().createWindow({className("Frame"), "", parent})) {}

Frame::~Frame() {
  desktop().destroyWindow(window_);
}

void Frame::setCaption(std::u16string_view caption) {
  caption_ = caption;
  desktop().setCaption(window_, base::toUtf8(caption_));
}

TextBox::TextBox(std::u16string name, Hwnd parent)
    : name_(std::move(name)), window_(desktop().createWindow({className("TextBox"), "", parent})) {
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
  store(std::u16string(text));
}

void TextBox::receive(winsys::IncomingText incoming) {
  const bool foreign = incoming.origin == winsys::SetTextOrigin::Foreign;
  if (!foreign || changeDepth_ == 0) {
    store(base::fromUtf8(incoming.text));
    incoming.reply(winsys::SetTextStatus::Processed);
    return;
  }
  // Our Change handler is running. A sender from elsewhere waits for its answer.
  if (desktop().isSending()) {
    // This thread is itself blocked in a send: holding the peer until we return could
    // deadlock the two, so the text goes in now and the control's guard decides.
    store(base::fromUtf8(incoming.text));
    incoming.reply(winsys::SetTextStatus::Busy);
    return;
  }
  if (queue_.size() >= kQueueCapacity) {
    incoming.reply(winsys::SetTextStatus::Busy);
    return;
  }
  queue_.push_back(std::move(incoming));
}

void TextBox::store(std::u16string text) {
  text_ = std::move(text);
  runChange();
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
    text_ = base::fromUtf8(next.text);
    runChange();
    next.reply(winsys::SetTextStatus::Processed);
  }
}

}  // namespace qv::host
