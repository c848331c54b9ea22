// Vorlane Serial Drive Server: one window, no command line of its own, no log.
#include <QApplication>
#include <memory>

#include "dialogs.h"
#include "file_size_signal.h"
#include "main_form.h"

#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include "stop_signals.h"
#endif

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
  // First of all, so that a stop asked for during start-up waits in the pipe instead of killing
  // the program before it could save its settings.
  const int stopFd = vorlane::InstallStopSignals();
#endif
  QApplication application(argc, argv);
  vorlane::IgnoreFileSizeSignal();
  vorlane::TQtFormDialogs dialogs;
  vorlane::TMainForm MainForm(dialogs);
  MainForm.show();
  // Quitting, not only closing the window, also ends an Open dialog or box left open. Queued, so
  // that the close sequence has returned first.
  QObject::connect(&MainForm, &vorlane::TMainForm::Closed, &application, &QApplication::quit,
                   Qt::QueuedConnection);

#ifndef Q_OS_WIN
  // A shutdown or a kill from a terminal closes the window as the operator would: images and
  // port closed, settings written. Quitting also ends an Open dialog or box left open.
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (stopFd >= 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&] {
      vorlane::TakeStopSignal(stopFd);
      MainForm.CloseOnSignal();
    });
  }
#endif
  return application.exec();
}
