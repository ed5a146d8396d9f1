// A Qt program on the public Qt API alone, driven over its stdin by the API tests: a
// SingleInstance or a Messenger under the application object the test names.
//
//   qt_peer core|gui|widgets single ID [--log FILE] [--wait-go] [--activation] [--raise]
//   qt_peer core|gui|widgets messenger NAME_HEX [--display D]
// stdin:  send HEX (single: to the primary) | send TO_HEX HEX | ack TO_HEX | quit
//         ask HEX (single: a message that wants an answer)
//         asktimed MS HEX (single: the same within MS) | async MS HEX (single: without
//         waiting) | asyncdrop MS HEX (single: without waiting, then the object destroyed)
//         argsask xDIR_HEX xARG_HEX... (single: a command line that wants an answer)
//         args xDIR_HEX xARG_HEX... | argshere xARG_HEX... (single: a command line, in the
//         given working directory or this process's)
// stdout: primary | secondary | messenger | error TEXT | status S | message HEX
//         ackRequested NAME | ackReceived NAME | disconnected TEXT
//         arguments xDIR_HEX xARG_HEX... | status S reply HEX (to ask)
//         replied FIRST SECOND (the primary's two answers to a message "answer:TEXT", 1 or 0)
//         activation xTOKEN_HEX xSTARTUP_ID_HEX (--activation: after each message or
//         command line, what came with it) | raised 1|0 (--raise: the primary shows a window,
//         "qt_peer ID", a QWindow under gui and a QWidget under widgets, and raises it on each)
//         sent ID (to async) | result ID S reply HEX (its result, from the loop) | dropped
// Each part of a command line is "x" and its bytes in hex, so that an empty one shows.
// A message that begins "act:" makes the handler behave as a slow receiver does, once it has
// said "message HEX": "act:sleep MS" blocks without running the event loop, "act:modal MS"
// shows a modal message box that closes itself after MS, "act:loop MS" runs a nested event
// loop for MS, "act:stop" stops the process (SIGSTOP) in the middle of the handler.
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/qt/messenger.h>
#include <quorvane/qt/single_instance.h>

#include "hex.h"

namespace {

// The flush after each line matters because the tests read stdout as it appears. Into a pipe,
// stdio would hold lines back in its buffer, and a test waiting for "primary" would wait in vain.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Any kind other than "gui" or "widgets" gives a plain QCoreApplication. argc comes by reference
// because Qt keeps that reference for as long as the application lives, so it has to be main's own
// variable and not a copy in here.
std::unique_ptr<QCoreApplication> makeApplication(const std::string& kind, int& argc, char** argv) {
  if (kind == "gui") {
    return std::make_unique<QGuiApplication>(argc, argv);
  }
  if (kind == "widgets") {
    return std::make_unique<QApplication>(argc, argv);
  }
  return std::make_unique<QCoreApplication>(argc, argv);
}

void act(const std::string& text) {
  if (text.rfind("act:", 0) != 0) {
    return;
  }
  std::istringstream words(text.substr(4));
  std::string what;
  int ms = 0;
  words >> what >> ms;
  if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else if (what == "modal") {
    QMessageBox box(QMessageBox::Information, QStringLiteral("qt_peer"),
                    QStringLiteral("holding the text"), QMessageBox::Ok);
    QTimer::singleShot(ms, &box, &QMessageBox::accept);
    box.exec();
  } else if (what == "loop") {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  } else if (what == "stop") {
    ::raise(SIGSTOP);
  }
}

std::vector<std::string> hexParts(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    parts.push_back(qv::test::fromHex(word.substr(1)));
  }
  return parts;
}

QStringList toStringList(const std::vector<std::string>& parts) {
  QStringList list;
  for (const std::string& part : parts) {
    list << QString::fromStdString(part);
  }
  return list;
}

// Reads one byte at a time straight from the descriptor, so that nothing after the newline is
// taken. The notifier in main reads the same descriptor later, and a buffered reader could swallow
// the first commands. End of input or an error also ends the line, with whatever came before it.
std::string readLine() {
  std::string line;
  char c = 0;
  while (::read(0, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qt_peer core|gui|widgets single|messenger ID [options]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string role = argv[2];
  const std::string id = argv[3];
  QString log;
  bool waitGo = false;
  bool activation = false;
  bool raise = false;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--log" && i + 1 < argc) {
      log = QString::fromLocal8Bit(argv[++i]);
    } else if (option == "--wait-go") {
      waitGo = true;
    } else if (option == "--activation") {
      activation = true;
    } else if (option == "--raise") {
      raise = true;
    } else if (option == "--display" && i + 1 < argc) {
      setenv("DISPLAY", argv[++i], 1);
    }
  }
  // Started with others, each waits for the word so that they all claim at the same moment.
  if (waitGo && readLine() != "go") {
    return 2;
  }

  auto app = makeApplication(kind, argc, argv);
  std::unique_ptr<quorvane::qt::SingleInstance> single;
  std::unique_ptr<QWindow> window;
  std::unique_ptr<QWidget> widget;
  // Inside the slot: what came with the message, and the window brought to the front with it.
  const auto handled = [&] {
    if (activation) {
      say("activation x" + qv::test::toHex(single->activationToken().toStdString()) + " x" +
          qv::test::toHex(single->startupId().toStdString()));
    }
    if (window || widget) {
      const bool raised = window ? single->raise(window.get()) : single->raise(widget.get());
      say(std::string("raised ") + (raised ? "1" : "0"));
    }
  };
  std::unique_ptr<quorvane::qt::Messenger> messenger;
  if (role == "single") {
    single = std::make_unique<quorvane::qt::SingleInstance>(QString::fromStdString(id));
    if (!single->ok()) {
      say("error " + single->error().toStdString());
      return 3;
    }
    QObject::connect(
        single.get(), &quorvane::qt::SingleInstance::messageReceived,
        [&](const QByteArray& message) {
          // Written before the slot returns: the sender hears Delivered only after.
          if (!log.isEmpty()) {
            QFile file(log);
            if (file.open(QIODevice::Append)) {
              file.write(message.toHex() + "\n");
            }
          }
          say("message " + message.toHex().toStdString());
          handled();
          act(message.toStdString());
          if (message.startsWith("answer:")) {
            const bool first = single->reply(message.mid(7));
            const bool second = single->reply("again");
            say(std::string("replied ") + (first ? "1" : "0") + " " + (second ? "1" : "0"));
          }
        });
    QObject::connect(single.get(), &quorvane::qt::SingleInstance::argumentsReceived,
                     [&](const QStringList& arguments, const QString& workingDirectory) {
                       std::string line =
                           "arguments x" + qv::test::toHex(workingDirectory.toStdString());
                       for (const QString& argument : arguments) {
                         line += " x" + qv::test::toHex(argument.toStdString());
                       }
                       say(line);
                       handled();
                       // A command line answers as a message does.
                       if (!arguments.isEmpty() && arguments.front().startsWith("answer:")) {
                         say(std::string("replied ") +
                             (single->reply(arguments.front().mid(7).toUtf8()) ? "1" : "0"));
                       }
                     });
    QObject::connect(single.get(), &quorvane::qt::SingleInstance::messageSent,
                     [](quint64 id, quorvane::SendStatus status, const QByteArray& reply) {
                       say("result " + std::to_string(id) + " " + quorvane::to_string(status) +
                           " reply " + reply.toHex().toStdString());
                     });
    say(single->isPrimaryInstance() ? "primary" : "secondary");
    if (raise && single->isPrimaryInstance()) {
      const QString title = QStringLiteral("qt_peer ") + QString::fromStdString(id);
      if (kind == "widgets") {
        widget = std::make_unique<QWidget>();
        widget->setWindowTitle(title);
        widget->resize(200, 100);
        widget->show();
      } else {
        window = std::make_unique<QWindow>();
        window->setTitle(title);
        window->resize(200, 100);
        window->show();
      }
    }
  } else {
    messenger =
        std::make_unique<quorvane::qt::Messenger>(QString::fromStdString(qv::test::fromHex(id)));
    if (!messenger->ok()) {
      say("error " + messenger->error().toStdString());
      return 3;
    }
    QObject::connect(messenger.get(), &quorvane::qt::Messenger::messageReceived,
                     [](const QString& text) {
                       say("message " + qv::test::toHex(text.toStdString()));
                       act(text.toStdString());
                     });
    QObject::connect(
        messenger.get(), &quorvane::qt::Messenger::ackRequested,
        [](const quorvane::qt::Peer& from) { say("ackRequested " + from.name.toStdString()); });
    QObject::connect(
        messenger.get(), &quorvane::qt::Messenger::ackReceived,
        [](const quorvane::qt::Peer& from) { say("ackReceived " + from.name.toStdString()); });
    QObject::connect(messenger.get(), &quorvane::qt::Messenger::disconnected, [&] {
      say("disconnected " + messenger->error().toStdString());
      app->quit();
    });
    say("messenger");
  }

  std::string pending;
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[65536];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
      input.setEnabled(false);
      app->quit();
      return;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto first = line.find(' ');
      const std::string command = line.substr(0, first);
      const std::string rest = first == std::string::npos ? "" : line.substr(first + 1);
      if (command == "send" && single) {
        const std::string bytes = qv::test::fromHex(rest);
        say(std::string("status ") +
            quorvane::to_string(single->sendMessage(QByteArray::fromStdString(bytes))));
      } else if (command == "ask" && single) {
        QByteArray answer;
        const quorvane::SendStatus status =
            single->sendMessage(QByteArray::fromStdString(qv::test::fromHex(rest)), &answer);
        say(std::string("status ") + quorvane::to_string(status) + " reply " +
            answer.toHex().toStdString());
      } else if ((command == "asktimed" || command == "async" || command == "asyncdrop") &&
                 single) {
        const auto space = rest.find(' ');
        const std::chrono::milliseconds timeout(std::stoll(rest.substr(0, space)));
        const QByteArray bytes =
            QByteArray::fromStdString(qv::test::fromHex(rest.substr(space + 1)));
        if (command == "asktimed") {
          QByteArray answer;
          const quorvane::SendStatus status = single->sendMessage(bytes, &answer, timeout);
          say(std::string("status ") + quorvane::to_string(status) + " reply " +
              answer.toHex().toStdString());
        } else {
          say("sent " + std::to_string(single->sendMessageAsync(bytes, timeout)));
          if (command == "asyncdrop") {
            single.reset();
            say("dropped");
          }
        }
      } else if (command == "argsask" && single) {
        const QStringList parts = toStringList(hexParts(rest));
        QByteArray answer;
        const quorvane::SendStatus status =
            single->sendArguments(parts.mid(1), parts.value(0), &answer);
        say(std::string("status ") + quorvane::to_string(status) + " reply " +
            answer.toHex().toStdString());
      } else if (command == "args" && single) {
        const QStringList parts = toStringList(hexParts(rest));
        say(std::string("status ") +
            quorvane::to_string(single->sendArguments(parts.mid(1), parts.value(0))));
      } else if (command == "argshere" && single) {
        say(std::string("status ") +
            quorvane::to_string(single->sendArguments(toStringList(hexParts(rest)))));
      } else if (command == "send" && messenger) {
        const auto space = rest.find(' ');
        const QString to = QString::fromStdString(qv::test::fromHex(rest.substr(0, space)));
        const QByteArray bytes =
            QByteArray::fromStdString(qv::test::fromHex(rest.substr(space + 1)));
        say(std::string("status ") + quorvane::to_string(messenger->sendUtf8(to, bytes)));
      } else if (command == "ack" && messenger) {
        say(std::string("status ") + quorvane::to_string(messenger->requestAck(
                                         QString::fromStdString(qv::test::fromHex(rest)))));
      } else if (command == "quit") {
        app->quit();
      }
    }
  });
  return app->exec();
}
