// vorlane-headless: the drive server without a window, for a small machine beside the board
// (a Raspberry Pi) and for emulators that want a serial line to talk to.
//
// The engine runs on Qt's event loop from a 10 ms timer, the same kind of cycle as the window's:
// the real port's QSerialPort then sees the event loop it was made for, and SIGINT and SIGTERM
// come in through a socket notifier between two cycles, so a track write in progress always
// ends before the images are closed.
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "drive_table.h"
#include "fd_link.h"
#include "file_size_signal.h"
#include "headless_options.h"
#include "poll_cycle.h"
#include "port_names.h"
#include "pseudo_terminal.h"
#include "serial_link.h"
#include "status_board.h"
#include "stop_signals.h"
#include "virtual_port.h"

using namespace vorlane;

namespace {

// How long a board may take nothing of the last replies before the virtual port closes anyway.
constexpr int ReplyStallMs = 250;
// Often enough to follow the board by eye, seldom enough to cost nothing on a small machine.
constexpr int RedrawIntervalMs = 100;

int Fail(const QString& message) {
  std::fprintf(stderr, "vorlane-headless: %s\n", qPrintable(message));
  return 1;
}

QString StartLine(const QString& port, const THeadlessOptions& options) {
  QString line =
      QStringLiteral("vorlane-headless: serving %1 at %2 bps").arg(port).arg(options.Speed);
  if (options.Drives.empty())
    return line + QStringLiteral(", no drives mounted\n");
  QStringList drives;
  for (const auto& [drive, path] : options.Drives)
    drives << QStringLiteral("drive %1 = %2").arg(drive).arg(path);
  return line + QStringLiteral(", ") + drives.join(QStringLiteral(", ")) + QStringLiteral("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  THeadlessOptions options;
  QString message;
  switch (ParseHeadlessOptions(app.arguments(), options, message)) {
    case TParseOutcome::Help:
      std::fputs(qPrintable(message), stdout);
      return 0;
    case TParseOutcome::Error:
      std::fprintf(stderr, "vorlane-headless: %s\nTry 'vorlane-headless --help'.\n",
                   qPrintable(message));
      return 2;
    case TParseOutcome::Run:
      break;
  }

  IgnoreFileSizeSignal();
  // Before anything is opened: a stop that comes during start-up waits in the pipe and ends
  // the loop as soon as it runs.
  const int stopFd = InstallStopSignals();
  if (stopFd < 0)
    return Fail(QStringLiteral("cannot catch signals: %1").arg(std::strerror(errno)));

  // Declared before the links, so that it is destroyed after them: on every way out the port
  // closes first and the images after it.
  TDriveTable drives;
  std::array<std::string, DriveCount> paths;
  for (const auto& [drive, path] : options.Drives) {
    try {
      drives.MountImage(drive, path.toStdString());
    } catch (const TMountError& error) {
      return Fail(
          QStringLiteral("%1: %2").arg(error.what(), QString::fromStdString(error.Reason())));
    }
    paths[drive] = path.toStdString();
  }

  TPseudoTerminal pty;
  std::unique_ptr<TFdLink> virtualLink;
  TSerialLink portLink;
  ISerialLink* link = &portLink;
  QString portShown;
  if (options.Virtual) {
    std::string error;
    if (!pty.Open(&error))
      return Fail(
          QStringLiteral("cannot make a pseudo-terminal: %1").arg(QString::fromStdString(error)));
    virtualLink = std::make_unique<TFdLink>(pty.Controller());
    link = virtualLink.get();
    portShown = QString::fromStdString(pty.DevicePath());
  } else {
    portShown = PortPath(options.Port);
    QString error;
    if (!portLink.Open(portShown, options.Speed, &error))
      return Fail(QStringLiteral("cannot open port %1 at %2 bps: %3")
                      .arg(portShown)
                      .arg(options.Speed)
                      .arg(error));
  }
  auto portLost = [&] { return virtualLink ? virtualLink->Lost() : portLink.Lost(); };

  TStatusBoard status;
  TPollCycle cycle(*link, drives, status);
  cycle.ResetReceiver();

  std::fputs(qPrintable(StartLine(portShown, options)), stdout);
  std::fflush(stdout);

  // With output to a file or a pipe nothing more is printed: a log of every request would grow
  // without end on a machine that runs for months.
  std::unique_ptr<TLiveLines> live;
  if (::isatty(STDOUT_FILENO))
    live = std::make_unique<TLiveLines>(STDOUT_FILENO);
  auto redraw = [&] {
    if (live)
      live->Show(status.Lines(drives, cycle, paths));
  };
  redraw();

  int exitCode = 0;
  QTimer pollTimer;
  pollTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pollTimer, &QTimer::timeout, [&] {
    cycle.PollPort();
    if (portLost()) {
      // A pulled adapter does not come back by itself; ending lets a service manager restart
      // the server once it is back, instead of serving nothing unseen.
      std::fprintf(stderr, "vorlane-headless: lost the port %s\n", qPrintable(portShown));
      exitCode = 1;
      pollTimer.stop();
      app.quit();
    }
  });
  pollTimer.start(PollIntervalMs);

  QTimer redrawTimer;
  QObject::connect(&redrawTimer, &QTimer::timeout, redraw);
  if (live)
    redrawTimer.start(RedrawIntervalMs);

  QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
    TakeStopSignal(stopFd);
    app.quit();
  });

  app.exec();
  pollTimer.stop();
  redrawTimer.stop();
  redraw();
  portLink.Close();
  if (virtualLink)
    WaitForBoardToTakeReplies(pty.DevicePath(), ReplyStallMs);
  pty.Close();
  drives.CloseAllImages();
  return exitCode;
}
