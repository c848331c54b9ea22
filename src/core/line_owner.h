// The one owner of the line the drive server serves, and the one view of the port every front
// end shows: the twin of TDriveMounts, for the line. Every way in (the window's lists, the
// headless server's option and its reload, a virtual port) chooses the port here; the owner
// makes the line through the one source that knows the kinds of names, serves it the moment it
// is open, retires it and makes it again when it is lost, and tells every listener how the port
// stands. A retired line is closed at once and destroyed only from the owner's own wake-up,
// never from inside a call that may be inside that line's own news.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "drive_server.h"
#include "link.h"
#include "port_failure.h"

namespace vorlane {

// Makes the line named `name` at `bitsPerSecond`: Open at once, or Connecting when it reaches
// its far end later (and tells when it is Open); null, with why, when it cannot be had now.
using TPortOpener = std::function<std::unique_ptr<ISerialLink>(
    const std::string& name, int bitsPerSecond, TPortFailure& failure)>;

// Whether a port's name still means the device the operator chose once that device has gone:
// a stable link (/dev/serial/by-id/...) or a real port's name does; a pseudo-terminal's number
// does not, as the system gives it to the next terminal made, maybe another program's.
using TPortNameRule = std::function<bool(const std::string& name)>;

// Where the port stands, as every front end shows it.
enum class TPortState {
  // None chosen, or closed by the front end.
  Closed,
  // Its line is made and reaching its far end (a connection, a serial server's set-up).
  Connecting,
  // Served.
  Open,
  // Not open since it was chosen, and tried about once a second until it opens.
  Waiting,
  // Lost while served, and tried again about once a second.
  Lost,
  // Not open and not tried again: a pick that did not open, a port lost for good, or a name
  // no line can be had by.
  Failed,
};

// A port as chosen: the operator's pick is tried once and a failure said (Wait false); the
// saved or configured port is waited for (Wait true), for it may be plugged in, freed or
// reachable later.
struct TPortChoice {
  std::string Name;
  int BitsPerSecond = 0;
  bool Wait = false;
};

// How the port stands.
struct TPortView {
  // The port chosen; kept when it fails, is lost or closed, so that a change of speed tries the
  // same one. Empty while none has been.
  std::string Name;
  int BitsPerSecond = 0;
  TPortState State = TPortState::Closed;
  // Why it is not open: what a connecting line waits for, why an awaited one does not open yet,
  // the loss, the failure. Empty while open or closed.
  TPortFailure Failure;

  bool operator==(const TPortView&) const = default;
};

class TLineOwner {
 public:
  // Lines come from `source` alone (none: no port ever opens). Without a rule, every name the
  // source made a line for is made again after a loss. Retries come every
  // server.Timing().RetryIntervalMs, by its clock.
  TLineOwner(TDriveServer& server, IServerEvents& events, TPortOpener source,
             TPortNameRule staysWithDevice = {});
  ~TLineOwner();
  TLineOwner(const TLineOwner&) = delete;
  TLineOwner& operator=(const TLineOwner&) = delete;

  // Lets go of the line in use and any retrying, and makes the line `choice` names. False, with
  // why in `reason`, when the choice failed for good now: a pick that did not open, or a name no
  // line can be had by (TPortProblem::Unusable); PortFailed says so too. A pick whose line is
  // connecting is true; should it fail before it is ever open, PortFailed says so then. Whatever
  // happens, a track write whose block was awaited on the old line is over (see
  // TDriveServer::Serve).
  bool Open(const TPortChoice& choice, std::string& reason);
  // Serves a line the caller made itself (a virtual port) under `name`, said to run at
  // `bitsPerSecond` (a pseudo-terminal has no speed of its own). Never made again: lost, it is
  // lost for good.
  void Use(std::unique_ptr<ISerialLink> line, const std::string& name, int bitsPerSecond = 0);
  // The speed the port is said to run at, for a line the caller made: it has none to set, and
  // the board is told of it elsewhere.
  void ShowSpeed(int bitsPerSecond);
  // Lets go of the line in use and ends any retrying.
  void Close();

  const TPortView& View() const { return Shown; }
  // Told of every change of the view, in the order they happen, until Unlisten with the number
  // given.
  int Listen(std::function<void(const TPortView&)> listener);
  void Unlisten(int listener);

  // The host's side. When Wake has something to do: a retry due, or a retired line to destroy
  // (now); none while the owner only waits for its line's news.
  std::optional<TTimePoint> NextWake() const;
  // The owner's own wake-up, from the host's timer and never from inside a line's news: retired
  // lines are destroyed, and a retry that is due is made.
  void Wake();
  // Called whenever NextWake() may have changed, so that a host can set its timer.
  void SetWakeRequest(std::function<void()> request) { WakeRequest = std::move(request); }

 private:
  // Makes the chosen line now.
  // A new choice, the operator's or the caller's own line (`remakeable` false: never made again).
  void StartChoice(const TPortChoice& choice, bool remakeable);
  void Attempt();
  // The source made no line now, or the line failed before it was ever open.
  void NotHad(const TPortFailure& failure);
  void Take(std::unique_ptr<ISerialLink> line);
  // What the line's state now asks for: serving it, showing it connecting, or its loss.
  void Follow();
  void OnNews(const ISerialLink* from);
  void ServeLine();
  void LineLost();
  // The line in use, if any, no longer served: closed now, destroyed at the next wake-up. False
  // when what ran meanwhile (a job that waited for the write the change ended) chose again.
  bool Retire();
  // Tried again at the next interval from the last attempt.
  void RetryLater(TPortState state, const TPortFailure& failure);
  void Failed(const TPortFailure& failure);
  // Whether a line that did not open, or was lost before it was ever open, is tried again.
  bool Retrying() const { return Choice.Wait || WasServed; }
  // Tells the listeners of a changed view; false when one of them chose again.
  bool Show(TPortState state, const TPortFailure& failure = {});
  TTimePoint Now() const { return Server.Timing().Clock(); }
  void RequestWake();

  TDriveServer& Server;
  IServerEvents& Events;
  TPortOpener Source;
  TPortNameRule StaysWithDevice;

  TPortChoice Choice;
  // Made by the source, so made again after a loss; false for a line the caller made.
  bool Remakeable = false;
  std::unique_ptr<ISerialLink> Line;
  bool LineServed = false;
  // The choice's line was served at some time: a loss is a loss, not a wait.
  bool WasServed = false;
  // The line was not served at once: PortBack says when it is.
  bool Late = false;
  // Tried again since the choice or the last loss: the view says why (waiting, lost) through
  // each attempt.
  bool Retried = false;
  // The last failure said by PortWaiting or PortLost, so that a retry says only a new one.
  TPortFailure LastSaid;
  std::optional<TTimePoint> NextRetry;
  TTimePoint AttemptAt{};
  std::vector<std::unique_ptr<ISerialLink>> RetiredLines;
  // Counts the choices made (Open, Use, Close): a step that runs code of others (a listener, a
  // front end's event, a job that waited for the write a change ended) stops when that code
  // chose again meanwhile.
  unsigned long Choices = 0;
  TPortView Shown;
  unsigned long Changes = 0;
  std::vector<std::pair<int, std::function<void(const TPortView&)>>> Listeners;
  int NextListener = 1;
  std::function<void()> WakeRequest;
};

// The state in one word, as the page says it: "closed", "connecting", "open", "waiting",
// "lost", "failed".
std::string StateWord(TPortState state);
// Why the port is not open, in a few words: "not found", "in use by another program", "no
// permission", or the failure's own words; what a connecting line waits for. Empty while open
// or closed.
std::string WhyNotOpen(const TPortView& view);

}  // namespace vorlane
