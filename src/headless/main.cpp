// vorlane-headless: the drive server without a window, for a small machine beside the board
// (a Raspberry Pi) and for emulators that want a serial line to talk to.
//
// The server runs on Qt's event loop and answers each frame as it arrives: the real port's
// QSerialPort then sees the event loop it was made for, and SIGINT, SIGTERM and SIGHUP come in
// through a socket notifier between two exchanges. Everything else is THeadlessServer's.
#include <signal.h>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_size_signal.h"
#include "headless_server.h"
#include "printable.h"
#include "stop_signals.h"

using namespace vorlane;

namespace {

int Fail(const QString& message, int status = 1) {
  std::fprintf(stderr, "vorlane-headless: %s\n", Printable(message.toStdString()).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  THeadlessOptions options;
  QString message;
  if (const auto status =
          FinishCommandLine(QStringLiteral("vorlane-headless"),
                            ParseHeadlessOptions(app.arguments(), options, message), message))
    return *status;

  IgnoreFileSizeSignal();
  // A reader of the output that goes away (a pipe closed) must not end the server mid-exchange.
  ::signal(SIGPIPE, SIG_IGN);
  // Before anything is opened: a stop that comes during start-up waits in the pipe and ends
  // the loop as soon as it runs.
  const int stopFd = InstallStopSignals();
  if (stopFd < 0)
    return Fail(QStringLiteral("cannot catch signals: %1").arg(std::strerror(errno)));

  THeadlessServer server(
      options,
      [&](THeadlessOptions& fresh, QString& reason) {
        return ParseHeadlessOptions(app.arguments(), fresh, reason) == TCommandLine::Run;
      },
      StateFilePath(options.Config.toStdString(), std::getenv),
      EarlierStateFilePath(options.Config.toStdString(), std::getenv), [&] { app.quit(); });
  if (!server.Start(message))
    return Fail(message, server.StartFailureStatus());
  QSocketNotifier stops(stopFd, QSocketNotifier::Read);
  QObject::connect(&stops, &QSocketNotifier::activated,
                   [&] { server.OnSignals(TakeSignals(stopFd)); });
  app.exec();
  return server.Finish();
}
