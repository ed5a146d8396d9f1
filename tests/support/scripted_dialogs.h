// Dialogs that answer from a script instead of a person: each dialog shown is recorded, and
// answers are taken in order from the queue of its kind. With nothing queued an input box or
// a file dialog is cancelled.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/qt/dialogs.h"

namespace qv::qt {

class ScriptedDialogs final : public Dialogs {
 public:
  enum class Kind { Message, Input, OpenFile };

  struct Shown {
    Kind kind = Kind::Message;
    QString text;        // the message or the prompt
    bool waited = true;  // false for a box that did not wait for its user
    MessageIcon icon = MessageIcon::None;
    QString title;  // as the program's title fills it in
    QString defaultText;
    OpenFileRequest request;
  };

  struct Answer {
    bool cancelled = true;
    QString text;
  };

  // Queues the next answer; nothing means the user cancels.
  void answerInput(std::optional<QString> answer) { inputs_.push_back(toAnswer(answer)); }
  void answerOpenFile(std::optional<QString> answer) { files_.push_back(toAnswer(answer)); }
  // Runs while a dialog is "open", before it answers: a test delivers messages here to see
  // what a program does while a modal dialog waits for its user.
  void whileShown(std::function<void(const Shown&)> action) { whileShown_ = std::move(action); }

  const std::vector<Shown>& shown() const { return shown_; }
  std::vector<Shown> messages() const;

  void messageBox(QWidget* parent, const QString& text, MessageIcon icon,
                  const QString& title) override;
  void messageBoxNoWait(QWidget* parent, const QString& text, MessageIcon icon,
                        const QString& title) override;
  std::optional<QString> inputBox(QWidget* parent, const QString& prompt, const QString& title,
                                  const QString& defaultText) override;
  std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) override;

 private:
  static Answer toAnswer(const std::optional<QString>& answer) {
    return answer.has_value() ? Answer{false, *answer} : Answer{};
  }
  void record(Shown shown);

  std::deque<Answer> inputs_;
  std::deque<Answer> files_;
  std::function<void(const Shown&)> whileShown_;
  std::vector<Shown> shown_;
};

}  // namespace qv::qt
