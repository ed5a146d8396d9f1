/*
 * Stands in for the user in tests: a dialog call adds an entry to shown_, runs the whileShown_
 * action and then returns. Input boxes and file requests take their answer afterwards, each from a
 * queue of its own, so an answer the action queues is still in time. messages() picks the message
 * boxes out of the same record.
 */
#include "tests/support/scripted_dialogs.h"

#include "platform/qt/app.h"

namespace qv::qt {
namespace {

std::optional<QString> takeFront(std::deque<ScriptedDialogs::Answer>& queue) {
  if (queue.empty()) {
    return std::nullopt;
  }
  const ScriptedDialogs::Answer answer = queue.front();
  // Removed before the cancel check, so a queued cancel is used up like any other answer.
  queue.pop_front();
  if (answer.cancelled) {
    return std::nullopt;
  }
  return answer.text;
}

}  // namespace

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::messages() const {
  std::vector<Shown> boxes;
  for (const Shown& shown : shown_) {
    if (shown.kind == Kind::Message) {
      boxes.push_back(shown);
    }
  }
  return boxes;
}

void ScriptedDialogs::record(Shown shown) {
  // Filled in before the copy goes into shown_, so the record and the action see the same title.
  if (shown.title.isEmpty()) {
    shown.title = App::Title();
  }
  shown_.push_back(shown);
  // The action may show dialogs of its own, which grows the record it would be looking at.
  if (whileShown_) {
    whileShown_(shown);
  }
}

void ScriptedDialogs::messageBox(QWidget*, const QString& text, MessageIcon icon,
                                 const QString& title) {
  record({Kind::Message, text, true, icon, title, {}, {}});
}

void ScriptedDialogs::messageBoxNoWait(QWidget*, const QString& text, MessageIcon icon,
                                       const QString& title) {
  record({Kind::Message, text, false, icon, title, {}, {}});
}

std::optional<QString> ScriptedDialogs::inputBox(QWidget*, const QString& prompt,
                                                 const QString& title, const QString& defaultText) {
  record({Kind::Input, prompt, true, MessageIcon::None, title, defaultText, {}});
  return takeFront(inputs_);
}

std::optional<QString> ScriptedDialogs::openFile(QWidget*, const OpenFileRequest& request) {
  record({Kind::OpenFile, {}, true, MessageIcon::None, {}, {}, request});
  return takeFront(files_);
}

}  // namespace qv::qt
