// Vorlane Serial Drive Server: one window, no log. Its command line knows only --help and
// --version, both answered before any window system is needed.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "dialogs.h"
#include "file_size_signal.h"
#include "main_form.h"
#include "network_line_name.h"
#include "port_names.h"
#include "session_recorder.h"
#include "version.h"

#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include "stop_signals.h"
#endif

namespace {

const char* const Help = R"(Usage: vorlane-server [options]
Serves the drives of a Vorlane disk controller board from disk-image files over one serial line,
in a window: pick the port and the speed at the top, and Load an image into each of drives 0 to
3. The port, the speed and the window's place are remembered for the next start.

Options:
  -h, --help     Show this help and exit.
  --version      Show the version and exit.
  --record FILE  Record the session into FILE: every byte from the board and of the
                 server's answers, with their times, the line and what each drive held, as
                 text that vorlane-board replay plays back.

Qt's own options (such as -platform) are taken as well.
)";

const char* const NoDisplay =
    "vorlane-server: there is no display to show the window on. To serve the board on a machine "
    "without one, use vorlane-headless (see vorlane-headless --help).\n";

// Whether a window system may be there. On Linux and the other X11 and Wayland systems Qt's
// platform plugin aborts the whole program when it finds none ("Reinstalling the application
// may fix this problem"), so that is checked first. A platform named on purpose (-platform,
// QT_QPA_PLATFORM, as the tests' "offscreen") is left for Qt to start.
bool DisplayMayBeThere(int argc, char** argv) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  (void)argc;
  (void)argv;
  return true;
#else
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
      return true;
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

// A display named but not there (an X server gone, DISPLAY left over from a session) makes
// Qt's plugin give up in a fatal message while QApplication is made; that is said in the same
// words as no display at all, instead of the abort.
void NoDisplayInsteadOfAbort(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    // Qt's own fatal text advises reinstalling, which would not help; the warnings before it
    // ("could not connect to display :0") have been shown.
    std::fputs(NoDisplay, stderr);
    std::_Exit(1);
  }
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  std::string recordFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--record") == 0 || std::strncmp(argv[i], "--record=", 9) == 0) {
      const bool joined = argv[i][8] == '=';
      if (!joined && i + 1 >= argc) {
        std::fputs("vorlane-server: --record needs a FILE\n", stderr);
        return 2;
      }
      recordFile = joined ? argv[i] + 9 : argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("vorlane-server " VORLANE_VERSION "\n", stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(Help, stdout);
      return 0;
    }
  }
  if (!DisplayMayBeThere(argc, argv)) {
    std::fputs(NoDisplay, stderr);
    return 1;
  }
#ifndef Q_OS_WIN
  // First of all, so that a stop asked for during start-up waits in the pipe instead of killing
  // the program before it could save its settings.
  const int stopFd = vorlane::InstallStopSignals();
#endif
  const QtMessageHandler qtHandler = qInstallMessageHandler(NoDisplayInsteadOfAbort);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtHandler);
  vorlane::IgnoreFileSizeSignal();
  vorlane::TQtFormDialogs dialogs;
  // Made before the window and kept after it: it records every line the window opens.
  vorlane::TSessionRecorder recorder;
  if (!recordFile.empty()) {
    std::string reason;
    if (!recorder.Start(recordFile, VORLANE_VERSION, reason)) {
      std::fprintf(stderr, "vorlane-server: --record: %s\n", reason.c_str());
      return 1;
    }
  }
  // The server's parts: the system's clock, its serial ports, and the names it probes for them.
  vorlane::TServerParts parts;
  parts.Opener = recorder.Opener(vorlane::LineOpener(), [](const std::string& name) {
    return vorlane::IsNetworkLineName(name) ? name.substr(0, name.find(':')) : "serial";
  });
  parts.PortCandidates = vorlane::CandidatePortNames;
  vorlane::TMainForm MainForm(dialogs, std::move(parts));
  recorder.Follow(MainForm.DriveMounts(), MainForm.DriveTable());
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
      // Whichever it was, the window closes as the operator would close it.
      vorlane::TakeSignals(stopFd);
      MainForm.CloseOnSignal();
    });
  }
#endif
  return application.exec();
}
