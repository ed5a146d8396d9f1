/*
 * Keeps one process-wide record of the program's name, title and previous-copy flag. start fills
 * it once and claims the name with the window system; takeOver claims again under the stored name,
 * so it does nothing before start. The getters read the record without asking the window system
 * again.
 */
#include "platform/qt/app.h"

#include <QCoreApplication>

#include <string>

#include "platform/winsys/window_system.h"

namespace qv::qt {
namespace {

struct AppState {
  bool started = false;
  bool previous = false;
  std::string program;
  QString title;
};

AppState& state() {
  static AppState instance;
  return instance;
}

}  // namespace

void App::start(const QString& program, const QString& title) {
  AppState& app = state();
  if (app.started) {
    return;
  }
  app.started = true;
  app.title = title.isEmpty() ? program : title;
  app.program = program.toStdString();
  // A program's copies share its name, so the name is the whole id too.
  app.previous =
      winsys::activeWindowSystem().claimInstance(app.program, app.program, winsys::ClaimMode::Join);
}

void App::takeOver() {
  AppState& app = state();
  if (!app.started) {
    return;
  }
  winsys::activeWindowSystem().claimInstance(app.program, app.program, winsys::ClaimMode::TakeOver);
  app.previous = false;
}

QString App::Path() {
  return QCoreApplication::applicationDirPath();
}

QString App::Title() {
  const AppState& app = state();
  // Before start the stored title is empty, so Qt's application name stands in.
  return app.title.isEmpty() ? QCoreApplication::applicationName() : app.title;
}

bool App::PrevInstance() {
  return state().previous;
}

void App::reset() {
  // Replaces only this record; the window system is not called.
  state() = AppState{};
}

}  // namespace qv::qt
