/*
 * Brings a running server in line with its configuration, read anew. Reload sets the wanted drives
 * and port against those in service, changes only what differs, and names the options that wait
 * for the next start. Changes may end later, in callbacks, so they share one TRun: those still to
 * end are counted in Waiting, and the Finish call that finds it at zero logs one line for the
 * whole reload. Busy lets one run go at a time.
 */
#include "config_reload.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

#include "port_names.h"

namespace vorlane {

namespace {

// A message as a clause of a longer line: no full stop before the "; " that follows it.
std::string Clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

// Gives the port as the file system's bytes, the form Reload compares with the name of the line in
// service.
std::string PortName(const QString& port) {
  return QFile::encodeName(PortPath(port)).toStdString();
}

// Puts the configured drives in the same form as the mounted ones below, so that Reload can
// compare the two with !=. A drive the options do not name keeps the default choice.
TDriveChoices ChoicesOf(const THeadlessOptions& options) {
  TDriveChoices choices;
  for (const auto& [drive, path] : options.Drives)
    choices[drive] =
        TDriveChoice{path.toStdString(), std::nullopt, options.WriteProtected.contains(drive)};
  return choices;
}

TDriveChoices ChoicesOf(const TDriveMounts& mounts) {
  TDriveChoices choices;
  for (int drive = 0; drive < DriveCount; ++drive)
    if (const std::optional<TMountedImage>& held = mounts.Holding(drive))
      choices[drive] = TDriveChoice{held->Shown, held->LibraryName, held->WriteProtected};
  return choices;
}

// Three fields share the name "web", so it is listed once however many of them changed. Nothing is
// applied here, so each later reload lists the same options again while the file still differs.
std::vector<std::string> ChangedAtNextStart(const THeadlessOptions& served,
                                            const THeadlessOptions& wanted) {
  std::vector<std::string> changed;
  const TWebOptions& a = served.Web;
  const TWebOptions& b = wanted.Web;
  if (a.Web != b.Web || a.Address != b.Address || a.Port != b.Port)
    changed.push_back("web");
  if (a.PasswordFile != b.PasswordFile)
    changed.push_back("web-password-file");
  if (a.Hosts != b.Hosts)
    changed.push_back("web-host");
  if (a.Images != b.Images)
    changed.push_back("images");
  if (a.MaxImageSize != b.MaxImageSize)
    changed.push_back("max-image-size");
  if (served.Sync != wanted.Sync)
    changed.push_back("sync");
  if (served.Trace != wanted.Trace)
    changed.push_back("trace");
  if (served.LineBindAny != wanted.LineBindAny)
    changed.push_back("line-bind-any");
  if (served.LineAnyUser != wanted.LineAnyUser)
    changed.push_back("line-any-user");
  return changed;
}

// One reload: what it did and what it could not, said together once its last drive has changed.
struct TConfigReload::TRun {
  std::vector<std::pair<int, std::string>> Done;  // by drive, the port after them, as said
  std::vector<std::string> Failed;
  int Waiting = 0;
  // The file changed options that take the next start.
  bool OptionsLater = false;
};

TConfigReload::TConfigReload(TDriveServer& server, TLineOwner& line, TDriveMounts& mounts,
                             TMountMemory& memory, THeadlessLog& log,
                             const THeadlessOptions& served, TChoiceOpener open,
                             TOptionsReader read)
    : Server(server),
      Line(line),
      Mounts(mounts),
      Memory(memory),
      Log(log),
      Served(served),
      Open(std::move(open)),
      Read(std::move(read)) {}

void TConfigReload::Reload() {
  // However many requests come during a run, one further reload follows it, and that one reads the
  // options afresh.
  if (Busy) {
    Again = true;
    return;
  }
  THeadlessOptions wanted;
  QString message;
  // Fails before Busy is set, so a bad file leaves the next reload free to run.
  if (!Read(wanted, message)) {
    Log.Say("vorlane-headless: reload: " + Clause(message.toStdString()) + "; nothing changed");
    return;
  }
  auto run = std::make_shared<TRun>();
  std::string error;
  // An error here is reported but does not stop the run: the returned choices are still compared
  // and applied.
  const TDriveChoices target = Memory.Apply(ChoicesOf(wanted), error);
  if (!error.empty())
    run->Failed.push_back(Clause(error));
  const TDriveChoices current = ChoicesOf(Mounts);
  Busy = true;
  ++run->Waiting;  // held until every change is under way, so that none finishes the run early
  for (int drive = 0; drive < DriveCount; ++drive)
    if (target[drive] != current[drive])
      ChangeDrive(run, drive, target[drive], Memory.Remembered(drive));
  // A switch of Virtual shuts out the port change, speed included. Speed and name are compared
  // with the line in service, not with Served, so what an earlier reload changed is not changed
  // again.
  if (wanted.Virtual != Served.Virtual) {
    run->Failed.push_back(std::string("--virtual ") + (wanted.Virtual ? "set" : "taken away") +
                          ", which takes a restart");
  } else if (wanted.Speed != Line.View().BitsPerSecond ||
             (!wanted.Virtual && PortName(wanted.Port) != Line.View().Name)) {
    ChangePort(run, wanted);
  }
  const std::vector<std::string> later = ChangedAtNextStart(Served, wanted);
  run->OptionsLater = !later.empty();
  if (!later.empty()) {
    std::string names;
    for (const std::string& name : later)
      names += (names.empty() ? "" : ", ") + name;
    run->Failed.push_back(names + (later.size() == 1 ? " changes" : " change") +
                          " at the next start");
  }
  // Gives up Reload's own hold: if every change has ended already, the call below logs the line,
  // otherwise the last callback does.
  --run->Waiting;
  Finish(*run);
}

void TConfigReload::ChangeDrive(const std::shared_ptr<TRun>& run, int drive,
                                const TDriveChoice& now, bool remembered) {
  const std::string name = "drive " + std::to_string(drive);
  std::unique_ptr<TImageFile> image;
  if (!now.Path.empty()) {
    std::string reason;
    // Opened before anything is touched or counted, so a failure leaves the mounted image in
    // place. An empty path skips this and hands Change a null image, to empty the drive.
    image = Open(now, reason);
    if (!image) {
      run->Failed.push_back(name + ": cannot open " + now.Path + ": " + Clause(reason) +
                            "; left as it was");
      return;
    }
  }
  ++run->Waiting;
  TMountedImage what{now.Path,
                     now.Library,
                     now.WriteProtected,
                     remembered ? TMountOrigin::Remembered : TMountOrigin::Configuration,
                     {}};
  // The callback may run after Reload has returned, so it owns a share of `run` and a copy of
  // `name`.
  Mounts.Change(drive, std::move(image), what, [this, run, name](const TMountChange& change) {
    std::string said = name + " emptied";
    if (change.Now) {
      said = name + " = " + change.Now->Shown +
             (change.Now->WriteProtected ? " (write-protected)" : "") +
             OriginNote(change.Now->Origin);
      if (change.Before)
        said += " (was " + change.Before->Shown +
                (change.Before->WriteProtected ? " (write-protected)" : "") + ")";
    } else if (change.Before) {
      said += " (was " + change.Before->Shown + ")";
    }
    run->Done.emplace_back(change.Drive, said);
    --run->Waiting;
    Finish(*run);
  });
}

void TConfigReload::ChangePort(const std::shared_ptr<TRun>& run, const THeadlessOptions& wanted) {
  if (Served.Virtual) {
    // A pseudo-terminal of the server's own has no line speed to set.
    Line.ShowSpeed(wanted.Speed);
    run->Done.emplace_back(DriveCount, "speed " + std::to_string(wanted.Speed) + " bps");
    return;
  }
  ++run->Waiting;
  // A write under way finishes on the line it began on.
  if (const int drive = Server.PollCycle().BlockDrive(); drive >= 0)
    Log.Say("vorlane-headless: reload waits for a write to drive " + std::to_string(drive) +
            " to end before it changes the port");
  // Name and speed are copied, as `wanted` is a local of Reload and may be gone by the time this
  // runs.
  Server.WhenIdle([this, run, name = PortName(wanted.Port), speed = wanted.Speed] {
    // The configured port is waited for, as at the start: only a name no line can be had by
    // leaves the port as it was.
    const TPortView before = Line.View();
    std::string reason;
    if (Line.Open({name, speed, true}, reason)) {
      const TPortView& now = Line.View();
      std::string said = "port " + name + " at " + std::to_string(speed) + " bps";
      if (now.State == TPortState::Connecting)
        said += " (connecting)";
      else if (now.State == TPortState::Waiting)
        said += " (not open yet, waiting for it: " + Clause(WhyNotOpen(now)) + ")";
      run->Done.emplace_back(DriveCount, said);
    } else {
      run->Failed.push_back("cannot open port " + name + " at " + std::to_string(speed) +
                            " bps: " + Clause(reason) + "; kept " + before.Name);
      // Goes back to the old line from `before`, a copy made ahead of the first Open. If this
      // fails too, both failures end up in the one logged line.
      std::string again;
      if (!Line.Open({before.Name, before.BitsPerSecond, true}, again))
        run->Failed.push_back("and cannot open that again: " + Clause(again));
    }
    --run->Waiting;
    Finish(*run);
  });
}

// Called after each count down. The port's key, DriveCount, sorts it behind the last drive, so
// changes ending as drive 1, port, drive 0 are told as 0, 1, port.
void TConfigReload::Finish(TRun& run) {
  if (run.Waiting > 0)
    return;
  std::string line = "vorlane-headless: reloaded " + Served.Config.toStdString() + ": ";
  if (run.Done.empty()) {
    line += run.OptionsLater ? "no drive or port changed" : "nothing changed";
  } else {
    // Drives change in the order their writes end; they are said in their own order.
    std::stable_sort(run.Done.begin(), run.Done.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < run.Done.size(); ++i)
      line += (i == 0 ? "" : ", ") + run.Done[i].second;
  }
  for (const std::string& failure : run.Failed)
    line += "; " + failure;
  Log.Say(line);
  // Cleared before Reload is called, which would otherwise only set Again and return.
  Busy = false;
  if (Again) {
    Again = false;
    Reload();
  }
}

}  // namespace vorlane
