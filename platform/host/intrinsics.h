// The run time's intrinsic controls: frame and text box on window-system windows, and the
// windowless image of a design surface. A control creates them through UserControl.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/export.h"
#include "platform/base/two_way_text.h"
#include "platform/winsys/tree_shape.h"
#include "platform/winsys/window_system.h"

namespace qv::host {

using winsys::Hwnd;

// The class-name prefix of this run time's windows; the kinds follow it ("Frame", ...).
inline constexpr std::string_view kClassPrefix = winsys::shape::kClassPrefix.utf8();

class QV_EXPORT Frame {
 public:
  Frame(std::u16string name, Hwnd parent);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const std::u16string& name() const { return name_; }
  Hwnd hWnd() const { return window_; }
  const std::u16string& caption() const { return caption_; }
  // The caption is the frame window's text, which other processes read.
  void setCaption(std::u16string_view caption);

 private:
  std::u16string name_;
  std::u16string caption_;
  Hwnd window_;
};

// A text box whose Change event runs synchronously on every write of its text, by its own
// code or by a set-text from elsewhere. Its text ends at the first NUL, whoever writes it.
//
// A text from another thread or process is answered as soon as its own Change handler has
// returned. One that arrives while a Change handler runs is not dropped: it waits in a
// bounded queue and is delivered, in arrival order, once that handler has returned. Its
// sender waits for it, but never into its bound: while this thread is itself waiting inside a
// send (its peer may be waiting for it in turn) the text is accepted at once, and one whose
// wait or handling goes on too long is accepted by the desktop for the box. Only a full queue
// answers busy. Writes by the box's own thread run at once, nested.
class QV_EXPORT TextBox {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  TextBox(std::u16string name, Hwnd parent);
  ~TextBox();
  TextBox(const TextBox&) = delete;
  TextBox& operator=(const TextBox&) = delete;

  const std::u16string& name() const { return name_; }
  Hwnd hWnd() const { return window_; }
  const std::u16string& text() const { return text_.utf16(); }
  // The same text in UTF-8: a text from elsewhere as its bytes came, with no conversion.
  const std::string& textUtf8() const { return text_.utf8(); }
  // Hands the text over as it came (with what is known of it) and leaves the box empty, with no
  // Change event: for the box's own Change handler, which clears the box next, so that a long
  // text is neither copied nor checked again.
  base::TwoWayText takeText() { return std::exchange(text_, base::TwoWayText()); }
  // A write by the box's own thread: the Change event runs before this returns.
  void setText(std::u16string_view text);
  // The Change event; one handler, as the control connects to its own box.
  void onChange(std::function<void()> handler) { change_ = std::move(handler); }
  // Texts from elsewhere waiting for the running Change handler to return.
  std::size_t queued() const { return queue_.size(); }
  // Offered each text from elsewhere that arrives while the Change handler runs, before it
  // would queue: one the filter takes is answered processed and never delivered. The control
  // takes there the answer to a request its own handler is making. The text is in UTF-8, as
  // it came.
  void onTextWhileBusy(std::function<bool(std::string_view)> filter) {
    whileBusy_ = std::move(filter);
  }

 private:
  void receive(winsys::IncomingText incoming);
  void take(base::TwoWayText text, const winsys::SetTextReply* reply);
  void runChange();
  void deliverQueued();

  std::u16string name_;
  base::TwoWayText text_;
  Hwnd window_;
  std::function<void()> change_;
  std::function<bool(std::string_view)> whileBusy_;
  int changeDepth_ = 0;
  bool draining_ = false;
  std::deque<winsys::IncomingText> queue_;
};

// A picture on a design surface; windowless, so it never shows in the window tree.
// Positions and sizes in twips.
class Image {
 public:
  Image(std::u16string name, int left, int top, int width, int height)
      : name_(std::move(name)), left_(left), top_(top), width_(width), height_(height) {}

  const std::u16string& name() const { return name_; }
  void move(int left, int top) { left_ = left, top_ = top; }
  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::u16string name_;
  int left_, top_, width_, height_;
};

// Twips per pixel at the screen resolution the forms are laid out for.
inline constexpr int kTwipsPerPixel = 15;

}  // namespace qv::host
