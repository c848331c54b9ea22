#include "config_reload.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "port_names.h"

namespace vorlane {

namespace {

std::string Encoded(const std::string& path) {
  return QFile::encodeName(QString::fromStdString(path)).toStdString();
}

std::string Described(const TDriveChoice& choice) {
  return choice.Path + (choice.WriteProtected ? " (write-protected)" : "");
}

// Whether the image opens as the drive would open it, asked before its drive is emptied, so
// that a wrong path in the file leaves the drive serving what it served.
bool Opens(const TDriveChoice& choice, std::string& reason) {
  const int fd = ::open(Encoded(choice.Path).c_str(),
                        (choice.WriteProtected ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

TDriveChoices ChoicesOf(const THeadlessOptions& options) {
  TDriveChoices choices;
  for (const auto& [drive, path] : options.Drives)
    choices[drive] = TDriveChoice{path.toStdString(), options.WriteProtected.contains(drive)};
  return choices;
}

void SetChoices(THeadlessOptions& options, const TDriveChoices& choices) {
  options.Drives.clear();
  options.WriteProtected.clear();
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (choices[drive].Path.empty())
      continue;
    options.Drives.emplace_back(drive, QString::fromStdString(choices[drive].Path));
    if (choices[drive].WriteProtected)
      options.WriteProtected.insert(drive);
  }
}

TDriveChoices StartingChoices(TMountMemory& memory, const TDriveChoices& configured,
                              std::vector<std::string>& news) {
  std::string message;
  if (!memory.Load(message))
    news.push_back("vorlane-headless: warning: " + message);
  TDriveChoices choices = memory.Apply(configured, message);
  if (!message.empty())
    news.push_back("vorlane-headless: warning: " + message);
  for (int drive = 0; drive < DriveCount; ++drive) {
    std::string reason;
    if (choices[drive] == configured[drive] || choices[drive].Path.empty() ||
        Opens(choices[drive], reason))
      continue;
    news.push_back("vorlane-headless: warning: drive " + std::to_string(drive) +
                   ": the remembered image " + choices[drive].Path + " cannot be opened (" +
                   reason + "); serving what the configuration gives it");
    choices[drive] = configured[drive];
    if (!memory.Forget(drive, message))
      news.push_back("vorlane-headless: warning: " + message);
  }
  return choices;
}

// One reload: what it did and what it could not, said together once its last drive has changed.
struct TConfigReload::TRun {
  std::vector<std::pair<int, std::string>> Done;  // by drive, the port after them, as said
  std::vector<std::string> Failed;
  int Waiting = 0;
};

TConfigReload::TConfigReload(TDriveServer& server, TMountMemory& memory, THeadlessLog& log,
                             THeadlessOptions& served, std::array<std::string, DriveCount>& paths,
                             TOptionsReader read)
    : Server(server),
      Memory(memory),
      Log(log),
      Served(served),
      Paths(paths),
      Read(std::move(read)) {}

void TConfigReload::Reload() {
  if (Busy) {
    Again = true;
    return;
  }
  THeadlessOptions wanted;
  QString message;
  if (!Read(wanted, message)) {
    Log.Say("vorlane-headless: reload: " + message.toStdString() + "; nothing changed");
    return;
  }
  auto run = std::make_shared<TRun>();
  std::string error;
  const TDriveChoices target = Memory.Apply(ChoicesOf(wanted), error);
  if (!error.empty())
    run->Failed.push_back(error);
  const TDriveChoices current = ChoicesOf(Served);
  Busy = true;
  ++run->Waiting;  // held until every change is under way, so that none finishes the run early
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (target[drive] != current[drive])
      ChangeDrive(run, drive, target[drive]);
  }
  if (wanted.Virtual != Served.Virtual) {
    run->Failed.push_back(std::string("--virtual ") + (wanted.Virtual ? "set" : "taken away") +
                          ", which takes a restart");
  } else if (wanted.Port != Served.Port || wanted.Speed != Served.Speed) {
    ChangePort(run, wanted);
  }
  if (wanted.Sync != Served.Sync || wanted.Trace != Served.Trace)
    run->Failed.push_back("--sync and --trace change at the next start");
  --run->Waiting;
  Finish(*run);
}

void TConfigReload::ChangeDrive(const std::shared_ptr<TRun>& run, int drive,
                                const TDriveChoice& now) {
  std::string reason;
  if (!now.Path.empty() && !Opens(now, reason)) {
    run->Failed.push_back("drive " + std::to_string(drive) + ": cannot open " + now.Path + ": " +
                          reason + ", left as it was");
    return;
  }
  ++run->Waiting;
  Swap(drive, now, [this, run, drive](bool done, const std::string& said) {
    if (done)
      run->Done.emplace_back(drive, said);
    else
      run->Failed.push_back(said);
    --run->Waiting;
    Finish(*run);
  });
}

void TConfigReload::ChangeNow(int drive, const TDriveChoice& now, TChangeDone done) {
  std::string reason;
  if (!now.Path.empty() && !Opens(now, reason)) {
    done(false, "drive " + std::to_string(drive) + ": cannot open " + now.Path + ": " + reason);
    return;
  }
  Swap(drive, now, [this, drive, now, done = std::move(done)](bool changed, std::string said) {
    std::string error;
    if (changed && !Memory.Remember(drive, now, error))
      said += "; " + error;
    done(changed, said);
  });
}

void TConfigReload::Swap(int drive, const TDriveChoice& now, TChangeDone after) {
  const std::string name = "drive " + std::to_string(drive);
  const TDriveChoice before = ChoicesOf(Served)[drive];
  auto mount = [this, drive, now, before, name, after = std::move(after)] {
    TDriveChoices choices = ChoicesOf(Served);
    choices[drive] = TDriveChoice{};
    Paths[drive].clear();
    bool done = true;
    std::string said = name + " emptied";
    if (!now.Path.empty()) {
      try {
        Server.Mount(drive, Encoded(now.Path),
                     now.WriteProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
        choices[drive] = now;
        Paths[drive] = now.Path;
        said = name + " = " + Described(now) +
               (before.Path.empty() ? "" : " (was " + Described(before) + ")");
      } catch (const TMountError& error) {
        done = false;
        said = name + ": " + error.what() + ": " + error.Reason() + ", left empty";
      }
    }
    SetChoices(Served, choices);
    after(done, said);
  };
  if (before.Path.empty())
    mount();
  else
    Server.Unmount(drive, mount);
}

void TConfigReload::ChangePort(const std::shared_ptr<TRun>& run, const THeadlessOptions& wanted) {
  if (Served.Virtual) {
    // A pseudo-terminal of the server's own has no line speed to set.
    Served.Speed = wanted.Speed;
    run->Done.emplace_back(DriveCount, "speed " + std::to_string(wanted.Speed) + " bps");
    return;
  }
  ++run->Waiting;
  // A write under way finishes on the line it began on.
  Server.WhenIdle([this, run, port = wanted.Port, speed = wanted.Speed] {
    const QString shown = PortPath(port);
    std::string reason;
    if (Server.OpenPort(QFile::encodeName(port).toStdString(), speed, &reason)) {
      Served.Port = port;
      Served.Speed = speed;
      Log.SetPort(shown.toStdString());
      run->Done.emplace_back(
          DriveCount, "port " + shown.toStdString() + " at " + std::to_string(speed) + " bps");
    } else {
      run->Failed.push_back("cannot open port " + shown.toStdString() + " at " +
                            std::to_string(speed) + " bps: " + reason + ", kept " +
                            PortPath(Served.Port).toStdString());
      std::string again;
      if (!Server.OpenPort(QFile::encodeName(Served.Port).toStdString(), Served.Speed, &again))
        run->Failed.push_back("and cannot open that again: " + again);
    }
    --run->Waiting;
    Finish(*run);
  });
}

void TConfigReload::Finish(TRun& run) {
  if (run.Waiting > 0)
    return;
  std::string line = "vorlane-headless: reloaded " + Served.Config.toStdString() + ": ";
  if (run.Done.empty()) {
    line += "nothing changed";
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
  Busy = false;
  if (Again) {
    Again = false;
    Reload();
  }
}

}  // namespace vorlane
