#include "headless_server.h"

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <limits>

#include "auto_port.h"
#include "headless_report.h"
#include "network_line_name.h"
#include "port_names.h"
#include "printable.h"
#include "start_advice.h"
#include "usb_adapters.h"
#include "version.h"
#include "virtual_port_link.h"
#include "web_side.h"

namespace vorlane {

namespace {

// How long a board may take nothing of the last replies before the virtual port closes anyway.
constexpr int ReplyStallMs = 250;
// Often enough to follow the board by eye, seldom enough to cost nothing on a small machine.
constexpr int RedrawIntervalMs = 100;

TServerTiming TimingFor(const THeadlessOptions& options, const THeadlessParts& parts) {
  TServerTiming timing;
  timing.SyncEachWrite = options.Sync;
  timing.Clock = parts.Clock;
  timing.Sync = parts.Sync;
  return timing;
}

// A recording names each line's kind: the word of a network line's name, else a serial port.
std::string LineKind(const std::string& name) {
  return IsNetworkLineName(name) ? name.substr(0, name.find(':')) : "serial";
}

std::string Encoded(const std::string& path) {
  return QFile::encodeName(QString::fromStdString(path)).toStdString();
}

}  // namespace

THeadlessServer::THeadlessServer(THeadlessOptions options, THeadlessParts parts,
                                 TOptionsReader reread, std::string stateFile,
                                 std::string earlierStateFile, std::function<void()> quit)
    : Options(std::move(options)),
      Parts(std::move(parts)),
      Reread(std::move(reread)),
      Quit(std::move(quit)),
      Output(Parts.OutputFd),
      Log(Output, DriveMounts, Options.Trace),
      Loop(Parts.Clock,
           Options.LoopWatchMs > 0 ? Options.LoopWatchMs : std::numeric_limits<int>::max()),
      Recorder(Parts.Clock),
      Host(NoDisplay, Log, TimingFor(Options, Parts),
           Recorder.Opener(Parts.Lines ? Parts.Lines : SystemLines(), LineKind)),
      DriveMounts(Host.Server()),
      Memory(std::move(stateFile), std::move(earlierStateFile), Parts.Sync) {
  // Everything the server prints goes through the output, so that a reader that stops reading
  // never stops the server.
  if (Output.WatchFd() >= 0) {
    OutputRoom = std::make_unique<QSocketNotifier>(Output.WatchFd(), QSocketNotifier::Write);
    OutputRoom->setEnabled(false);
    QObject::connect(
        OutputRoom.get(), &QSocketNotifier::activated, [this] { Output.OnWritable(); });
    Output.SetWatchRequest([this](bool wanted) { OutputRoom->setEnabled(wanted); });
  }
  Log.SetVirtual(Options.Virtual);
  Log.SetPortGone([this] {
    ExitStatus = 1;
    Quit();
  });
  // systemctl status shows where the port stands, from the one view of it every front end has.
  Line().Listen([this](const TPortView& port) { Notice.Status(ServiceStatus(port)); });
  Loop.SetReport([this](const std::string& name, double ms, std::uint64_t more) {
    char took[32];
    std::snprintf(took, sizeof took, "%.0f", ms);
    Log.Say("vorlane-headless: " + name + " held the server for " + took + " ms" +
            (more > 0 ? " (and " + std::to_string(more) + " more times since this was said)" : "") +
            "; the board waits meanwhile");
  });
  if (Options.LoopWatchMs > 0)
    Server().SetLoopWatch(&Loop);
  Server().SetExchangeHandler([this](const TExchange& exchange) {
    Log.Exchange(exchange);
    AwaitRefusalCount();
  });
  RefusalTimer.setSingleShot(true);
  RefusalTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(
      &RefusalTimer, &QTimer::timeout,
      [this] {
        Log.SayDue();
        AwaitRefusalCount();
      });
  DriveMounts.Listen([this](const TMountChange& change) { Remember(change); });
}

THeadlessServer::~THeadlessServer() = default;

TPortOpener THeadlessServer::SystemLines() {
  return LineOpener({.ListenOnAnyAddress = Options.LineBindAny,
                     .BeyondLoopbackHow = "allow other addresses with --line-bind-any",
                     .AnyLocalUser = Options.LineAnyUser,
                     .AnyLocalUserHow = "--line-any-user serves every local user",
                     // What a listening line turns away is news for the log and the trace.
                     .Notice = [this](const std::string& line) { Log.Say(line); }});
}

std::unique_ptr<TImageFile> THeadlessServer::OpenChoice(const TDriveChoice& choice,
                                                        std::string& reason) {
  const TImageAccess access =
      choice.WriteProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite;
  if (!choice.Library)
    return TImageFile::Open(Encoded(choice.Path), reason, access);
  // A library image is the library's file of that name, checked there; a link planted at the
  // name, or anything but a regular file, is not followed.
  TImageLibrary* library = Web ? Web->Library() : nullptr;
  if (!library) {
    reason = "there is no image library (--images) to find '" + *choice.Library + "' in";
    return nullptr;
  }
  // Remembered from another library (--images changed since): that image is not this one's.
  if (library->PathOf(*choice.Library) != choice.Path) {
    reason = "it was in another image library than " + library->Dir();
    return nullptr;
  }
  TLibraryResult result;
  auto image = library->OpenImageFile(*choice.Library, access, result, reason);
  if (!image && result != TLibraryResult::Failed)
    reason = "the library " + library->Dir() + " holds no image '" + *choice.Library +
             "' (a link or anything but a plain file is not one)";
  return image;
}

bool THeadlessServer::Start(QString& reason) {
  std::vector<std::string> news;
  std::string error;
  // First, so that it has the session from the drives' first image on.
  if (!Options.Record.isEmpty() &&
      !Recorder.Start(QFile::encodeName(Options.Record).toStdString(), VORLANE_VERSION, error)) {
    reason = QStringLiteral("--record: %1").arg(QString::fromStdString(error));
    return false;
  }
  if (!Memory.Load(error))
    news.push_back("vorlane-headless: warning: " + error);
  if (Options.Forget && !Memory.ForgetAll(error))
    news.push_back("vorlane-headless: warning: " + error);

  if (Options.Virtual) {
    std::string why;
    if (!Pty.Open(why)) {
      reason = QStringLiteral("cannot make a pseudo-terminal: %1").arg(QString::fromStdString(why));
      return false;
    }
  }
  // The library first: a drive remembered from the page is reopened through it.
  Web = StartWebSide(Options, Server(), DriveMounts, Line(), Log, Memory.Keeps(), reason,
                     Options.LoopWatchMs > 0 ? &Loop : nullptr);
  if (!Web)
    return false;
  if (!MountAtStart(news, reason))
    return false;
  Recorder.Follow(DriveMounts, Server().Table());
  if (!OpenLine(news, reason))
    return false;

  Output.Write(Printable(StartLine(Line().View(), Options, Server(), DriveMounts, EmptiedByPage)) +
               "\n");
  Log.SetStarted();
  for (const std::string& line : news)
    Log.Say(line);
  if (const std::string line = WebPageLine(Options, *Web); !line.empty())
    Log.Say(line);

  // With output to a file or a pipe only news is printed: a log of every request would grow
  // without end on a machine that runs for months.
  if (Parts.IsTerminal && Parts.IsTerminal(Parts.OutputFd))
    Live = std::make_unique<TLiveLines>(Parts.OutputFd, Output);
  Log.SetLive(Live.get());
  if (Log.WritesToLog())
    for (const std::string& line : DriveSizeLines(Server(), DriveMounts))
      Log.Say(line);
  for (const std::string& line : StartWarnings(Options, Server(), DriveMounts))
    Log.Say(line);
  Redraw();
  QObject::connect(&RedrawTimer, &QTimer::timeout, [this] { Redraw(); });
  if (Live)
    RedrawTimer.start(RedrawIntervalMs);

  Reload = std::make_unique<TConfigReload>(
      Server(), Line(), DriveMounts, Memory, Log, Options,
      [this](const TDriveChoice& choice, std::string& reason) {
        return OpenChoice(choice, reason);
      },
      Reread);
  Notice.Ready(ServiceStatus(Line().View()));
  return true;
}

bool THeadlessServer::MountAtStart(std::vector<std::string>& news, QString& reason) {
  const TDriveChoices configured = ChoicesOf(Options);
  std::string error;
  const TDriveChoices choices = Memory.Apply(configured, error);
  if (!error.empty())
    news.push_back("vorlane-headless: warning: " + error);
  const TMountOrigin given =
      Options.Config.isEmpty() ? TMountOrigin::CommandLine : TMountOrigin::Configuration;
  for (int drive = 0; drive < DriveCount; ++drive) {
    TDriveChoice choice = choices[drive];
    TMountOrigin origin = Memory.Remembered(drive) ? TMountOrigin::Remembered : given;
    std::string why;
    std::unique_ptr<TImageFile> image;
    if (!choice.Path.empty())
      image = OpenChoice(choice, why);
    // A remembered image that does not open is no reason not to serve: the configuration's
    // own choice stands meanwhile. It stays remembered (a USB stick missing at one start may be
    // back at the next, or at a reload) until the drive is changed, from the page or in the
    // configuration.
    if (!image && origin == TMountOrigin::Remembered && !choice.Path.empty()) {
      news.push_back("vorlane-headless: warning: drive " + std::to_string(drive) +
                     ": the remembered image " + choice.Path + " cannot be opened (" + why +
                     "); serving what the configuration gives it meanwhile (it stays "
                     "remembered)");
      choice = configured[drive];
      origin = given;
      if (!choice.Path.empty())
        image = OpenChoice(choice, why);
    }
    if (choice.Path.empty()) {
      if (origin == TMountOrigin::Remembered && !configured[drive].Path.empty())
        EmptiedByPage.push_back(drive);
      continue;
    }
    if (!image) {
      const std::string hint = MountFailureHint(drive, Encoded(choice.Path), choice.WriteProtected);
      reason = QStringLiteral("Cannot open file %1: %2%3")
                   .arg(QString::fromStdString(choice.Path), QString::fromStdString(why),
                        QFile::decodeName(hint.c_str()));
      return false;
    }
    // No track write can be under way before the port is open: each change happens at once.
    DriveMounts.Change(drive, std::move(image),
                       {choice.Path, choice.Library, choice.WriteProtected, origin, {}});
  }
  return true;
}

bool THeadlessServer::OpenLine(std::vector<std::string>& news, QString& reason) {
  if (Options.Virtual) {
    // Its news (board programs coming and going) wake the server as its bytes do.
    auto link = std::make_unique<TVirtualPortLink>(Pty);
    link->SetStallNews([this](const std::string& line) { Log.Say("vorlane-headless: " + line); });
    Host.UseDescriptorLink(
        Recorder.Wrap(std::move(link), "virtual", Pty.DevicePath(), Options.Speed), Pty.Readiness(),
        Pty.DevicePath(), Options.Speed);
    return true;
  }
  const std::string name = QFile::encodeName(Options.Port).toStdString();
  // Which adapter "auto" chose is said once; several is the operator's to settle, and no
  // restart would settle it. None is waited for, as any configured port is.
  if (IsAutoPort(name)) {
    std::string device;
    TPortFailure failure;
    if (ChooseAutoPort(UsbSerialAdapters(), device, failure)) {
      news.push_back("vorlane-headless: port auto is the one USB serial adapter plugged in, " +
                     device);
    } else if (failure.Problem != TPortProblem::NotFound) {
      reason = QString::fromStdString(failure.Reason);
      StartFailure = 2;
      return false;
    }
  }
  // The configured port is waited for, as a lost one is: an adapter plugged in after the start,
  // a serial server that is down or takes its time to connect; the start line says why it is
  // not open yet. A name no line can be had by ends the start, and so does a port that needs the
  // operator: one another program holds (a second server on the same device, most likely) or
  // one this user may not open.
  std::string error;
  if (Line().Open({PortName(Options.Port), Options.Speed, true}, error)) {
    const TPortView& port = Line().View();
    const bool operatorsTurn =
        port.State == TPortState::Waiting && (port.Failure.Problem == TPortProblem::InUse ||
                                              port.Failure.Problem == TPortProblem::NoPermission);
    if (!operatorsTurn)
      return true;
    error = port.Failure.Reason;
    Line().Close();
  }
  reason = QStringLiteral("cannot open port %1 at %2 bps: %3")
               .arg(PortPath(Options.Port))
               .arg(Options.Speed)
               .arg(QString::fromStdString(error));
  return false;
}

void THeadlessServer::Remember(const TMountChange& change) {
  const auto watched = Watched(&Loop, "a save of the state file");
  std::string error;
  if (!Memory.Note(change, error))
    Log.Say("vorlane-headless: drive " + std::to_string(change.Drive) +
            " will not be remembered at the next start: " + error);
}

void THeadlessServer::AwaitRefusalCount() {
  if (RefusalTimer.isActive())
    return;
  if (const int due = Log.DueInMs(); due >= 0)
    RefusalTimer.start(due);
}

void THeadlessServer::Redraw() {
  if (Live)
    Live->Show(DriveLines(Server(), DriveMounts, Options.Sync));
}

void THeadlessServer::OnSignals(const std::vector<int>& caught) {
  // With a configuration file SIGHUP is systemd's reload; without one it ends the server.
  if (caught == std::vector<int>{SIGHUP} && !Options.Config.isEmpty()) {
    if (!Stopping && Reload) {
      const auto watched = Watched(&Loop, "a reload");
      Reload->Reload();
    }
    return;
  }
  Stopping = true;
  Notice.Stopping();
  // A track write whose block is still coming finishes first, so its image gets the whole track
  // or none of it and the board its "WSTA"; no new one starts meanwhile.
  Server().Stop([this] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), Quit, Qt::QueuedConnection);
  });
}

int THeadlessServer::Finish() {
  Output.Finish();
  RedrawTimer.stop();
  RefusalTimer.stop();
  Redraw();
  Line().Close();
  Log.Flush();
  if (Log.WritesToLog())
    for (const std::string& line : FinalCounts(Server(), DriveMounts))
      Log.Say(line);
  // How fast the server answered, by its own clock: what the board waited beyond this was the
  // line's.
  for (const std::string& line : AnswerTimesLines(Server().PollCycle().AnswerTimes()))
    Log.Say("vorlane-headless: answer times: " + line);
  if (Recorder.Recording()) {
    Recorder.Finish();
    const std::uint64_t lost = Recorder.Dropped();
    const std::string failure = Recorder.Failure();
    Log.Say("vorlane-headless: the session is recorded in " + Recorder.Path() +
            (lost > 0 ? "; " + std::to_string(lost) +
                            " lines of it were lost, the disk falling "
                            "behind"
                      : "") +
            (failure.empty() ? "" : "; the recording stopped early: " + failure));
  }
  if (Options.Virtual)
    Pty.WaitForDeviceToDrain(ReplyStallMs);
  Pty.Close();
  DriveMounts.CloseAll();
  // The last thing a user about to pull the power wants to read.
  Log.Say(OnDiskLine(Log.NotOnDisk()));
  Log.SetLive(nullptr);
  Live.reset();
  return ExitStatus;
}

}  // namespace vorlane
