#include "viewer/form1.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include "control/quorvane_contract.h"
#include "platform/host/host_error.h"
#include "platform/qt/app.h"
#include "platform/qt/dialogs.h"
#include "viewer/dialog_folder.h"
#include "viewer/file_drop.h"
#include "viewer/text_file.h"
#include "viewer/text_view.h"

namespace qv::viewer {
namespace {

namespace contract = control::contract;
namespace id = contract::quorvane_id;

// The dialog's single filter.
const QString kFilterDescription = QStringLiteral("Text Files (*.txt)");
const QString kFilterPattern = QStringLiteral("*.txt");

// A fixed single border with neither minimise nor maximise button.
constexpr Qt::WindowFlags kFormFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

QString currentDateTimeText() {
  const QLocale locale = QLocale::system();
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  if (!timeFormat.contains(QLatin1String("ss"))) {
    timeFormat.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  }
  const QDateTime now = QDateTime::currentDateTime();
  return locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
         locale.toString(now.time(), timeFormat);
}

// The flags go in before anything asks for the native window: Qt replaces a window whose
// flags change after it exists.
Form1::Form1() : QWidget(nullptr, kFormFlags) {
  setObjectName("Form1");
  setWindowTitle("Form1");
  setFixedSize(kFormWidth, kFormHeight);
  Text1_ = createText1(this);
  auto* drop = new FileDrop(this, [this](const QStringList& paths) { showDropped(paths); });
  drop->watch(Text1_);
  drop->watch(Text1_->viewport());
}

Form1::~Form1() {
  // The control's windows live under this form's native window; close it while that exists.
  Quorvane1_.reset();
}

com::Result<std::unique_ptr<Form1>> Form1::create() {
  std::unique_ptr<Form1> form(new Form1());
  qt::ControlSite::Options options;
  options.progId = contract::kProgId;
  options.eventIid = contract::kQuorvaneEventsIid;
  auto site = qt::ControlSite::create(form.get(), u"Quorvane1", options);
  if (!site) {
    return site.error();
  }
  form->Quorvane1_ = std::move(site).value();
  QObject::connect(form->Quorvane1_.get(), &qt::ControlSite::eventRaised, form.get(),
                   [self = form.get()](qint32 dispid, const QVariantList& args) {
                     if (dispid == contract::event_id::kMessageReceived && !args.isEmpty()) {
                       self->Quorvane1_MessageReceived(args.front().toString());
                     }
                   });
  return form;
}

bool Form1::Form_Load(const QStringList& files) {
  bool close = false;
  try {
    Text1_->setPlainText(QString());
    QStringList paths = files;
    if (paths.isEmpty()) {
      const std::optional<QString> chosen = qt::dialogs().openFile(
          this, qt::OpenFileRequest{dialogFolder(qt::App::Path(), QDir::homePath()),
                                    kFilterDescription, kFilterPattern});
      if (!chosen.has_value()) {
        throw host::HostError(host::error_number::kCancelled, "Cancel was selected.");
      }
      if (!chosen->isEmpty()) {
        paths.push_back(*chosen);
      }
    }
    close = !paths.isEmpty() && handOverOrShow(paths);
  } catch (const host::HostError& error) {
    if (error.number() != host::error_number::kCancelled) {
      reportLoadError(error);
    }
  }
  return !close;
}

bool Form1::handOverOrShow(const QStringList& paths) {
  bool handing = qt::App::PrevInstance();
  for (const QString& path : paths) {
    const QString quoted = '"' + path + '"';
    if (handing && handOver(quoted)) {
      continue;
    }
    // A copy that could not hand its file over shows it itself, as a first copy does: the
    // running copy may have closed meanwhile, or be stopped or hung past the send's bound.
    // It is the one copy from then on, so later copies (and its own later files) go to it.
    if (handing) {
      qt::App::takeOver();
      handing = false;
    }
    Quorvane1_->put(id::kCmdString, quoted);
  }
  return handing;
}

void Form1::showDropped(const QStringList& paths) {
  if (!Quorvane1_) {
    return;
  }
  try {
    for (const QString& path : paths) {
      Quorvane1_->put(id::kCmdString, '"' + path + '"');
    }
  } catch (const host::HostError& error) {
    reportLoadError(error);
  }
}

void Form1::reportLoadError(const host::HostError& error) {
  qt::dialogs().messageBox(this,
                           "Error " + QString::number(error.number()) + "\r\n" +
                               QString::fromStdString(error.description()),
                           qt::MessageIcon::Critical);
}

bool Form1::handOver(const QString& quoted) {
  if (!Quorvane1_->call(id::kSendCmdString, {quoted}).toBool()) {
    return false;
  }
  const auto status = static_cast<contract::SendStatus>(
      Quorvane1_->get(contract::kSendStatusIid, contract::send_status_id::kLastSendStatus).toInt());
  return status == contract::SendStatus::Delivered || status == contract::SendStatus::Accepted;
}

void Form1::Quorvane1_MessageReceived(const QString& MessageText) {
  if (!MessageText.contains('"')) {
    return;
  }
  // A lone quote leaves no path between the two ends.
  if (MessageText.size() < 2) {
    return;
  }
  const QString path = MessageText.mid(1, MessageText.size() - 2);
  const TextFile file = readTextFile(path);
  if (!file.ok) {
    // A peer that handed the path over waits until this handler returns.
    qt::dialogs().messageBoxNoWait(this,
                                   "Solodoc: cannot load \"" + path + "\": " + file.reason + '.',
                                   qt::MessageIcon::Critical);
    return;
  }
  Text1_->setPlainText(file.text);
  setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  setWindowTitle("Loaded: " + path + " at " + currentDateTimeText());
  show();
}

}  // namespace qv::viewer
