#include "line_owner.h"

namespace vorlane {

TLineOwner::TLineOwner(TDriveServer& server, IServerEvents& events, TPortOpener source,
                       TPortNameRule staysWithDevice)
    : Server(server),
      Events(events),
      Source(std::move(source)),
      StaysWithDevice(std::move(staysWithDevice)) {
  // A line that failed under a step of the engine (a write that found the device gone) is seen
  // once the step is over, not inside it.
  Server.SetStepHandler([this] { Follow(); });
}

TLineOwner::~TLineOwner() {
  Server.SetStepHandler({});
  // The line goes before the images, on every way out; nobody is left to hear of it.
  Server.LetGo();
}

void TLineOwner::StartChoice(const TPortChoice& choice, bool remakeable) {
  // Nothing of the choice before carries over: not its retries, nor what was said of it.
  Choice = choice;
  Remakeable = remakeable;
  WasServed = false;
  Late = false;
  Retried = false;
  LastSaid = {};
  NextRetry.reset();
}

bool TLineOwner::Open(const TPortChoice& choice, std::string& reason) {
  const unsigned long mine = ++Choices;
  StartChoice(choice, true);
  if (!Retire())
    return true;
  Attempt();
  if (mine != Choices || Shown.State != TPortState::Failed)
    return true;
  reason = Shown.Failure.Reason;
  return false;
}

void TLineOwner::Use(std::unique_ptr<ISerialLink> line, const std::string& name,
                     int bitsPerSecond) {
  ++Choices;
  StartChoice({name, bitsPerSecond, false}, false);
  if (!Retire())
    return;
  AttemptAt = Now();
  Take(std::move(line));
}

void TLineOwner::ShowSpeed(int bitsPerSecond) {
  Choice.BitsPerSecond = bitsPerSecond;
  Show(Shown.State, Shown.Failure);
}

void TLineOwner::Close() {
  ++Choices;
  Remakeable = false;
  Choice.Wait = false;
  WasServed = false;
  Late = false;
  Retried = false;
  LastSaid = {};
  NextRetry.reset();
  if (!Retire())
    return;
  Show(TPortState::Closed);
  RequestWake();
}

void TLineOwner::Attempt() {
  AttemptAt = Now();
  NextRetry.reset();
  TPortFailure failure;
  std::unique_ptr<ISerialLink> line =
      Source ? Source(Choice.Name, Choice.BitsPerSecond, failure) : nullptr;
  if (!line) {
    if (failure.Reason.empty())
      failure = {TPortProblem::Other, "no port can be opened here"};
    NotHad(failure);
    return;
  }
  Take(std::move(line));
}

void TLineOwner::NotHad(const TPortFailure& failure) {
  // A name no line can be had by is not waited for: the operator must give another.
  if (Retrying() && failure.Problem != TPortProblem::Unusable)
    RetryLater(WasServed ? TPortState::Lost : TPortState::Waiting, failure);
  else
    Failed(failure);
}

void TLineOwner::Take(std::unique_ptr<ISerialLink> line) {
  Line = std::move(line);
  LineServed = false;
  const ISerialLink* made = Line.get();
  Line->SetArrivalHandler([this, made] { OnNews(made); });
  Follow();
}

void TLineOwner::OnNews(const ISerialLink* from) {
  // A retired line has been told to say nothing more; one that does anyway is not listened to.
  if (from != Line.get())
    return;
  // Inside a step of the engine (a write that lets the line tell of bytes): the step's end
  // follows the line.
  if (Server.InStep())
    return;
  if (LineServed)
    Server.OnLineEvent();  // its step's end follows the line
  else
    Follow();
}

void TLineOwner::Follow() {
  if (!Line || Server.InStep())
    return;
  switch (Line->State()) {
    case TLineState::Connecting:
      if (LineServed)
        return;
      Late = true;
      // A line tried again after a loss or a failure shows why it is tried, not each attempt:
      // the view says "waiting" with its reason through every retry, rather than flicker
      // between that and "connecting" once a second.
      if (!Retried)
        Show(TPortState::Connecting, Line->Failure());
      return;
    case TLineState::Open:
      if (!LineServed)
        ServeLine();
      return;
    case TLineState::Lost:
      LineLost();
      return;
  }
}

void TLineOwner::ServeLine() {
  const unsigned long mine = Choices;
  const ISerialLink* line = Line.get();
  LineServed = true;
  WasServed = true;
  NextRetry.reset();
  const bool late = Late;
  Late = false;
  Retried = false;
  LastSaid = {};
  // A line made from a name may bring the rest of a block that an earlier line of the board's
  // was cut off in (the same device opened again, a serial server that kept what the board sent
  // while the connection was down). A line the caller made for the server alone cannot, nor can
  // one that board programs take in turn, which knows whose each byte is: a program that held it
  // before it was made had no part of it.
  const bool fresh = !Remakeable || Line->TakenInTurn();
  Server.Serve(Line.get(), fresh ? TLineStart::Fresh : TLineStart::MayHoldRest);
  // Taking the bytes that came first may have found the line lost, and its loss said.
  if (mine != Choices || Line.get() != line || !Show(TPortState::Open) || Line.get() != line)
    return;
  if (late)
    Events.PortBack(Choice.Name);
}

void TLineOwner::LineLost() {
  TPortFailure failure = Line->Failure();
  if (failure.Reason.empty())
    failure.Reason = "the port failed";
  const bool served = LineServed;
  const std::string name = Choice.Name;
  if (!Retire()) {
    // What waited for the write the loss ended chose again (a close, another port): the loss is
    // news all the same, and the new choice is what the view shows.
    if (served)
      Events.PortLost(name, failure.Reason, false);
    return;
  }
  if (!served) {
    NotHad(failure);
    return;
  }
  AttemptAt = Now();
  LastSaid = failure;
  const bool again = Remakeable && Source && (!StaysWithDevice || StaysWithDevice(Choice.Name));
  if (again) {
    Late = true;
    Retried = true;
    NextRetry = AttemptAt + std::chrono::milliseconds(Server.Timing().RetryIntervalMs);
    RequestWake();
  }
  // Said even when a listener chose again on hearing of it; then it is not opened again.
  const bool current = Show(again ? TPortState::Lost : TPortState::Failed, failure);
  Events.PortLost(name, failure.Reason, again && current);
}

bool TLineOwner::Retire() {
  if (!Line)
    return true;
  const unsigned long mine = Choices;
  std::unique_ptr<ISerialLink> line = std::move(Line);
  const bool served = LineServed;
  LineServed = false;
  // The device or socket is let go of now, so that it may be opened again at once; the object
  // may still be inside its own news, so it lives on until the next wake-up.
  line->Close();
  RetiredLines.push_back(std::move(line));
  RequestWake();
  if (served)
    Server.Serve(nullptr, TLineStart::Fresh);
  return mine == Choices;
}

void TLineOwner::RetryLater(TPortState state, const TPortFailure& failure) {
  Late = true;
  Retried = true;
  // Counted from the attempt, so that one that took its time (a connection that timed out) is
  // followed by the next one at once, and none comes sooner than the interval.
  NextRetry = AttemptAt + std::chrono::milliseconds(Server.Timing().RetryIntervalMs);
  RequestWake();
  if (!Show(state, failure) || failure == LastSaid)
    return;
  LastSaid = failure;
  Events.PortWaiting(Choice.Name, failure);
}

void TLineOwner::Failed(const TPortFailure& failure) {
  NextRetry.reset();
  if (!Show(TPortState::Failed, failure))
    return;
  Events.PortFailed(Choice.Name, failure);
}

bool TLineOwner::Show(TPortState state, const TPortFailure& failure) {
  TPortView view{Choice.Name, Choice.BitsPerSecond, state, failure};
  if (state == TPortState::Open || state == TPortState::Closed)
    view.Failure = {};
  if (view == Shown)
    return true;
  Shown = view;
  const unsigned long mine = Choices;
  const unsigned long change = ++Changes;
  // A copy: a listener may come or go while they are told. One that changes the port again
  // has had the newer view told to everyone; the rest are not told this older one after it.
  const auto listeners = Listeners;
  for (const auto& [number, listener] : listeners) {
    listener(view);
    if (change != Changes)
      break;
  }
  return mine == Choices;
}

int TLineOwner::Listen(std::function<void(const TPortView&)> listener) {
  Listeners.emplace_back(NextListener, std::move(listener));
  return NextListener++;
}

void TLineOwner::Unlisten(int listener) {
  std::erase_if(
      Listeners, [listener](const auto& entry) { return entry.first == listener; });
}

std::optional<TTimePoint> TLineOwner::NextWake() const {
  if (!RetiredLines.empty())
    return Now();
  if (!Line && NextRetry)
    return NextRetry;
  return std::nullopt;
}

void TLineOwner::Wake() {
  // Never inside a line's news: the host's timer calls this from its own event.
  RetiredLines.clear();
  if (!Line && NextRetry && Now() >= *NextRetry)
    Attempt();
}

void TLineOwner::RequestWake() {
  if (WakeRequest)
    WakeRequest();
}

std::string StateWord(TPortState state) {
  switch (state) {
    case TPortState::Closed:
      return "closed";
    case TPortState::Connecting:
      return "connecting";
    case TPortState::Open:
      return "open";
    case TPortState::Waiting:
      return "waiting";
    case TPortState::Lost:
      return "lost";
    case TPortState::Failed:
      return "failed";
  }
  return {};
}

std::string WhyNotOpen(const TPortView& view) {
  if (view.State == TPortState::Open || view.State == TPortState::Closed)
    return {};
  switch (view.Failure.Problem) {
    case TPortProblem::NotFound:
      return "not found";
    case TPortProblem::InUse:
      return "in use by another program";
    case TPortProblem::NoPermission:
      return "no permission";
    case TPortProblem::Unusable:
    case TPortProblem::Other:
      break;
  }
  return view.Failure.Reason;
}

}  // namespace vorlane
