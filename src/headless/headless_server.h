// vorlane-headless as one object: its options, its output and log, the server host, what each
// drive holds and what is remembered of it, the port or virtual port, the web side, the live
// lines and the reload. main() makes it, starts it, hands it the stop signals and runs the event
// loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_reload.h"
#include "drive_lines.h"
#include "drive_mounts.h"
#include "headless_log.h"
#include "headless_options.h"
#include "log_output.h"
#include "mount_memory.h"
#include "server_host.h"
#include "service_notice.h"
#include "virtual_port.h"
#include "web_service.h"

namespace vorlane {

class THeadlessServer {
 public:
  // `reread` reads the options afresh for a reload; `stateFile` is where changes made while
  // serving are remembered (none: they last until the end), `earlierStateFile` where an earlier
  // version kept them; `quit` ends the event loop.
  THeadlessServer(THeadlessOptions options, TOptionsReader reread, std::string stateFile,
                  std::string earlierStateFile, std::function<void()> quit);
  ~THeadlessServer();

  // Everything up to serving: the drives, the port, the web side, the start line. False, with
  // why in `reason`, when the start cannot serve (a drive's image or the port does not open).
  bool Start(QString& reason);
  // The exit status of a start that failed: 2 when the configuration cannot be served as it
  // stands (port = auto with several adapters plugged in), which restarting will not mend; 1
  // otherwise.
  int StartFailureStatus() const { return StartFailure; }
  // The stop signals that came: SIGHUP with a configuration file reloads it; any other, or
  // SIGHUP without one, lets a track write under way finish and then ends the event loop.
  void OnSignals(const std::vector<int>& caught);
  // After the event loop: the last redraw and counts, the port and the images closed. The
  // program's exit status.
  int Finish();

  const TDriveMounts& Mounts() const { return DriveMounts; }
  TDriveServer& Server() { return Host.Server(); }
  TLineOwner& Line() { return Host.Line(); }

 private:
  // Opens what a drive is to hold with the one open a drive uses (see TChoiceOpener).
  std::unique_ptr<TImageFile> OpenChoice(const TDriveChoice& choice, std::string& reason);
  bool MountAtStart(std::vector<std::string>& news, QString& reason);
  bool OpenLine(std::vector<std::string>& news, QString& reason);
  void Remember(const TMountChange& change);
  void Redraw();

  // A display that shows nothing: what the board does is in the server's activity model.
  struct TNoDisplay final : IActivityDisplay {
    void UpdateIndicators(int, int, int) override {}
  };

  THeadlessOptions Options;
  TOptionsReader Reread;
  std::function<void()> Quit;
  // Made before the host, so that it outlives the host's hold on its controller side.
  TVirtualPort Pty;
  // The notifier outlives the output, which tells it until its last write.
  std::unique_ptr<QSocketNotifier> OutputRoom;
  TLogOutput Output;
  TNoDisplay NoDisplay;
  // Made before what each drive holds, which it names once the server runs.
  THeadlessLog Log;
  TServerHost Host;
  TDriveMounts DriveMounts;
  TMountMemory Memory;
  std::unique_ptr<TWebService> Web;
  std::unique_ptr<TConfigReload> Reload;
  std::unique_ptr<TLiveLines> Live;
  QTimer RedrawTimer;
  // Set, while refusals are counted, for when the first count is due.
  QTimer RefusalTimer;
  void AwaitRefusalCount();
  // Drives the configuration fills but the page emptied, as remembered.
  std::vector<int> EmptiedByPage;
  bool Stopping = false;
  // systemd's view of the service, when it started it.
  TServiceNotice Notice;
  int ExitStatus = 0;
  int StartFailure = 1;
};

}  // namespace vorlane
