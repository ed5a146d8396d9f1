// The second-copy figure's two programs in one: a single-instance program that hands its
// message to the running copy and exits, made with the control's SingleInstance, and the same
// made with a QLocalServer and a QLocalSocket, the way a Qt program does it without us.
//   quorvane-bench-single quorvane|local ID MESSAGE
// The first copy prints "primary" and serves until SIGTERM; a later one sends MESSAGE, waits
// until the primary has it, and exits 0 (1 when it could not hand it over).
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cstdio>
#include <memory>
#include <string>

#include <quorvane/qt/single_instance.h>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The primary answers each message with one byte once it has read the whole of it (a line).
int runLocal(QCoreApplication& app, const QString& name, const QByteArray& message) {
  QLocalSocket probe;
  probe.connectToServer(name);
  if (probe.waitForConnected(1000)) {
    probe.write(message + '\n');
    if (!probe.waitForBytesWritten(5000) || !probe.waitForReadyRead(5000)) {
      return 1;
    }
    return probe.read(1) == "+" ? 0 : 1;
  }
  QLocalServer server;
  QLocalServer::removeServer(name);
  if (!server.listen(name)) {
    return 1;
  }
  QObject::connect(&server, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* copy = server.nextPendingConnection()) {
      QObject::connect(copy, &QLocalSocket::readyRead, copy, [copy] {
        if (copy->canReadLine()) {
          copy->readLine();
          copy->write("+");
          copy->flush();
        }
      });
      QObject::connect(copy, &QLocalSocket::disconnected, copy, &QObject::deleteLater);
    }
  });
  say("primary");
  return app.exec();
}

int runQuorvane(QCoreApplication& app, const QString& id, const QByteArray& message) {
  quorvane::qt::SingleInstance single(id);
  if (!single.ok()) {
    return 1;
  }
  if (!single.isPrimaryInstance()) {
    return single.sendMessage(message) == quorvane::SendStatus::Delivered ? 0 : 1;
  }
  say("primary");
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quorvane-bench-single quorvane|local ID MESSAGE\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string kind = argv[1];
  const QString id = QString::fromUtf8(argv[2]);
  const QByteArray message(argv[3]);
  return kind == "local" ? runLocal(app, id, message) : runQuorvane(app, id, message);
}
