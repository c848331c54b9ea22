// vorlane-headless: the drive server without a window, for a small machine beside the board
// (a Raspberry Pi) and for emulators that want a serial line to talk to.
//
// The server host runs on Qt's event loop and answers each frame as it arrives: the real port's
// QSerialPort then sees the event loop it was made for, and SIGINT, SIGTERM and SIGHUP come in
// through a socket notifier between two exchanges. A track write whose block is still coming is let
// finish before the images close. A lost port is opened again by name once a second; the program
// ends only on a signal or a start-up error. With --config, SIGHUP reads the file again instead.
#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config_reload.h"
#include "drive_lines.h"
#include "drive_server.h"
#include "file_size_signal.h"
#include "headless_log.h"
#include "headless_options.h"
#include "image_size_note.h"
#include "log_output.h"
#include "mount_memory.h"
#include "port_access.h"
#include "port_names.h"
#include "printable.h"
#include "pseudo_terminal.h"
#include "server_host.h"
#include "start_advice.h"
#include "stop_signals.h"
#include "virtual_port_link.h"
#include "web_side.h"

using namespace vorlane;

namespace {

// How long a board may take nothing of the last replies before the virtual port closes anyway.
constexpr int ReplyStallMs = 250;
// Often enough to follow the board by eye, seldom enough to cost nothing on a small machine.
constexpr int RedrawIntervalMs = 100;

int Fail(const QString& message) {
  std::fprintf(stderr, "vorlane-headless: %s\n", Printable(message.toStdString()).c_str());
  return 1;
}

// Two drives may share one file, but a write through one then changes what the other reads;
// that is seldom meant, so it is said.
void WarnOfSharedFiles(THeadlessLog& log, const std::array<std::string, DriveCount>& paths) {
  for (int a = 0; a < DriveCount; ++a) {
    for (int b = a + 1; b < DriveCount; ++b) {
      std::error_code error;
      if (!paths[a].empty() && !paths[b].empty() &&
          std::filesystem::equivalent(paths[a], paths[b], error))
        log.Say("vorlane-headless: warning: drives " + std::to_string(a) + " and " +
                std::to_string(b) + " hold the same file " + paths[b] +
                "; a write through one changes what the other reads");
    }
  }
}

// Names the port, the speed and the drives, and how they are served: a write-protected drive
// and --sync change what the board's writes do, and an image that is no whole number of tracks
// is not all served, so the operator sees them from the first line.
QString StartLine(const QString& port, const THeadlessOptions& options, const TDriveTable& table) {
  QString line =
      QStringLiteral("vorlane-headless: serving %1 at %2 bps").arg(port).arg(options.Speed);
  if (options.Drives.empty()) {
    line += QStringLiteral(", no drives mounted");
  } else {
    QStringList drives;
    for (const auto& [drive, path] : options.Drives) {
      const std::optional<std::string> note = ImageSizeNote(table.ImageSize(drive));
      drives << QStringLiteral("drive %1 = %2%3%4")
                    .arg(drive)
                    .arg(path,
                         options.WriteProtected.contains(drive)
                             ? QStringLiteral(" (write-protected)")
                             : QString(),
                         note ? QStringLiteral(" (%1)").arg(QString::fromStdString(*note))
                              : QString());
    }
    line += QStringLiteral(", ") + drives.join(QStringLiteral(", "));
  }
  if (options.Sync)
    line += QStringLiteral("; --sync: each track written is on the disk before the board is told");
  return line;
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

  // Mounts changed while serving come back on top of the configuration.
  TMountMemory memory(StateFilePath(options.Config.toStdString(), std::getenv));
  std::vector<std::string> memoryNews;
  SetChoices(options, StartingChoices(memory, ChoicesOf(options), memoryNews));

  IgnoreFileSizeSignal();
  // A reader of the output that goes away (a pipe closed) must not end the server mid-exchange.
  ::signal(SIGPIPE, SIG_IGN);
  // Before anything is opened: a stop that comes during start-up waits in the pipe and ends
  // the loop as soon as it runs.
  const int stopFd = InstallStopSignals();
  if (stopFd < 0)
    return Fail(QStringLiteral("cannot catch signals: %1").arg(std::strerror(errno)));

  // Made before the host, so that it outlives the host's hold on its controller side.
  TPseudoTerminal pty;
  if (options.Virtual) {
    std::string error;
    if (!pty.Open(&error))
      return Fail(
          QStringLiteral("cannot make a pseudo-terminal: %1").arg(QString::fromStdString(error)));
  }
  const QString portShown =
      options.Virtual ? QString::fromStdString(pty.DevicePath()) : PortPath(options.Port);

  TDriveLines status;
  std::array<std::string, DriveCount> paths;
  // Everything the server prints goes through here, so that a reader that stops reading never
  // stops the server.
  // The notifier outlives the output, which tells it until its last write.
  std::unique_ptr<QSocketNotifier> outputRoom;
  TLogOutput output(STDOUT_FILENO);
  if (output.WatchFd() >= 0) {
    outputRoom = std::make_unique<QSocketNotifier>(output.WatchFd(), QSocketNotifier::Write);
    outputRoom->setEnabled(false);
    QObject::connect(outputRoom.get(), &QSocketNotifier::activated, [&] { output.OnWritable(); });
    output.SetWatchRequest([&](bool wanted) { outputRoom->setEnabled(wanted); });
  }
  THeadlessLog log(output, portShown.toStdString(), paths, options.Trace);
  log.SetVirtual(options.Virtual);
  int exitStatus = 0;
  log.SetPortGone([&] {
    exitStatus = 1;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  TServerTiming timing;
  timing.SyncEachWrite = options.Sync;
  TServerHost host(status, log, timing);
  TDriveServer& server = host.Server();
  server.SetExchangeHandler([&](const TExchange& exchange) { log.Exchange(exchange); });
  for (const auto& [drive, path] : options.Drives) {
    try {
      server.Mount(drive, QFile::encodeName(path).toStdString(),
                   options.WriteProtected.contains(drive) ? TImageAccess::ReadOnly
                                                          : TImageAccess::ReadWrite);
    } catch (const TMountError& error) {
      const std::string hint = MountFailureHint(drive, QFile::encodeName(path).toStdString(),
                                                options.WriteProtected.contains(drive));
      return Fail(QStringLiteral("%1: %2%3")
                      .arg(QFile::decodeName(error.what()), QString::fromStdString(error.Reason()),
                           QFile::decodeName(hint.c_str())));
    }
    paths[drive] = path.toStdString();
  }

  if (options.Virtual) {
    host.UseDescriptorLink(std::make_unique<TVirtualPortLink>(pty), pty.Controller(),
                           pty.DevicePath());
  } else {
    std::string error;
    if (!server.OpenPort(QFile::encodeName(options.Port).toStdString(), options.Speed, &error)) {
      // Qt's reason for a plain file or /dev/null is about a call that failed and names no
      // serial port. Looked at only after the open failed, so that a real port is opened once,
      // by the server.
      if (!IsTerminalDevice(QFile::encodeName(portShown).toStdString()))
        error = "it is not a serial port (not a terminal device)";
      return Fail(QStringLiteral("cannot open port %1 at %2 bps: %3")
                      .arg(portShown)
                      .arg(options.Speed)
                      .arg(QString::fromStdString(error)));
    }
  }

  output.Write(Printable(StartLine(portShown, options, server.Table()).toStdString()) + "\n");
  for (const std::string& news : memoryNews)
    log.Say(news);
  // What the page mounts and unmounts is served again at the next start, and is what a reload
  // finds the drives holding.
  auto remember = [&](int drive, const std::string& path, bool writeProtected) {
    const TDriveChoice now{path, writeProtected};
    TDriveChoices served = ChoicesOf(options);
    served[drive] = now;
    SetChoices(options, served);
    std::string error;
    if (!memory.Remember(drive, now, error))
      log.Say("vorlane-headless: drive " + std::to_string(drive) +
              " will not be remembered at the next start: " + error);
  };
  QString webError;
  const auto web = StartWebSide(options, server, status, paths, log, remember, webError);
  if (!web)
    return Fail(webError);

  // With output to a file or a pipe only news is printed: a log of every request would grow
  // without end on a machine that runs for months.
  std::unique_ptr<TLiveLines> live;
  if (::isatty(STDOUT_FILENO))
    live = std::make_unique<TLiveLines>(STDOUT_FILENO, output);
  log.SetLive(live.get());
  if (log.WritesToLog()) {
    for (const auto& [drive, path] : options.Drives) {
      std::error_code error;
      const auto size = std::filesystem::file_size(paths[drive], error);
      log.Say("vorlane-headless: drive " + std::to_string(drive) + " = " + paths[drive] + ", " +
              (error ? std::string("size unknown") : std::to_string(size) + " bytes") +
              (options.WriteProtected.contains(drive) ? ", write-protected" : ""));
    }
  }
  WarnOfSharedFiles(log, paths);
  // With the web page the drives are filled from there; without it nothing ever fills them.
  if (options.Drives.empty() && !options.Web.Web)
    log.Say(NoDrivesWarning());
  for (const auto& [drive, path] : options.Drives) {
    std::error_code error;
    if (std::filesystem::is_regular_file(paths[drive], error) &&
        std::filesystem::file_size(paths[drive], error) == 0 && !error)
      log.Say(EmptyImageWarning(drive, paths[drive]));
  }
  auto redraw = [&] {
    if (live)
      live->Show(status.Lines(server.Table(), server.PollCycle(), paths, options.Sync));
  };
  redraw();

  QTimer redrawTimer;
  QObject::connect(&redrawTimer, &QTimer::timeout, redraw);
  if (live)
    redrawTimer.start(RedrawIntervalMs);

  // A board program that closes the virtual port leaves no replies behind for the next one,
  // and none can open it while another has it.
  std::unique_ptr<QSocketNotifier> deviceNews;
  if (options.Virtual && pty.DeviceNews() >= 0) {
    deviceNews = std::make_unique<QSocketNotifier>(pty.DeviceNews(), QSocketNotifier::Read);
    QObject::connect(deviceNews.get(), &QSocketNotifier::activated, [&] { pty.TakeDeviceNews(); });
  }

  TConfigReload reload(
      server, memory, log, options, paths, [&](THeadlessOptions& fresh, QString& problem) {
        return ParseHeadlessOptions(app.arguments(), fresh, problem) == TCommandLine::Run;
      });
  QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
  bool stopping = false;
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
    // With a configuration file SIGHUP is systemd's reload; without one it ends the server.
    if (TakeSignals(stopFd) == std::vector<int>{SIGHUP} && !options.Config.isEmpty()) {
      if (!stopping)
        reload.Reload();
      return;
    }
    stopping = true;
    // A track write whose block is still coming finishes first, so its image gets the whole
    // track or none of it and the board its "WSTA"; no new one starts meanwhile.
    server.Stop(
        [&] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
  });

  app.exec();
  output.Finish();
  deviceNews.reset();
  redrawTimer.stop();
  redraw();
  server.ClosePort();
  log.Flush();
  if (log.WritesToLog()) {
    for (const auto& [drive, path] : options.Drives) {
      const TDriveCounters& counts = server.PollCycle().Counters(drive);
      log.Say("vorlane-headless: drive " + std::to_string(drive) + ": " +
              std::to_string(counts.Reads) + " reads, " + std::to_string(counts.Writes) +
              " writes, " + std::to_string(counts.Errors) + " errors");
    }
  }
  if (options.Virtual)
    pty.WaitForDeviceToDrain(ReplyStallMs);
  pty.Close();
  server.CloseAllImages();
  return exitStatus;
}
