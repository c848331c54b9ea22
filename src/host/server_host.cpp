/*
 * Runs the drive server and the owner of its line from two Qt timers. Requests from either lead to
 * Arm, which picks the periodic tick or one wake-up at the earliest deadline. Both timers run
 * Tick, which serves the two and arms again, so the choice is made afresh each time.
 */
#include "server_host.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "port_names.h"

#ifndef Q_OS_WIN
#include "fd_link.h"
#include "watched_fd_link.h"
#endif

namespace vorlane {

TServerHost::TServerHost(IActivityDisplay& display, IServerEvents& events, TServerTiming timing,
                         TPortOpener opener, QObject* parent)
    : QObject(parent),
      Core(display, events, std::move(timing)),
      Owner(Core, events, std::move(opener), PortNameStaysWithDevice),
      TickTimer(this),
      WakeTimer(this) {
  TickTimer.setObjectName(QStringLiteral("Timer1"));
  TickTimer.setTimerType(Qt::PreciseTimer);
  TickTimer.setInterval(PollIntervalMs);
  connect(&TickTimer, &QTimer::timeout, this, &TServerHost::Tick);
  WakeTimer.setObjectName(QStringLiteral("Wake"));
  WakeTimer.setSingleShot(true);
  // Never early: a wake-up before its deadline would find nothing due and cost a second one.
  WakeTimer.setTimerType(Qt::PreciseTimer);
  connect(
      &WakeTimer, &QTimer::timeout, this,
      [this] {
        WakeAt.reset();
        Tick();
      });
  // A request only sets timers; the work runs later from the event loop, not inside the caller.
  Core.SetTickRequest([this] { Arm(); });
  Owner.SetWakeRequest([this] { Arm(); });
}

TServerHost::~TServerHost() = default;

void TServerHost::Tick() {
  Owner.Wake();
  Core.Tick();
  Arm();
}

void TServerHost::Arm() {
  // Starting an active QTimer begins its interval anew, so a running one is left alone: requests
  // closer together than PollIntervalMs would otherwise keep putting the tick off.
  if (Core.NeedsTick()) {
    // The tick wakes the owner and looks at the flush too, every PollIntervalMs.
    if (!TickTimer.isActive())
      TickTimer.start();
    WakeTimer.stop();
    WakeAt.reset();
    return;
  }
  TickTimer.stop();
  std::optional<TTimePoint> next = Owner.NextWake();
  if (const std::optional<TTimePoint> flush = Core.NextDeadline();
      flush && (!next || *flush < *next))
    next = flush;
  if (!next) {
    WakeTimer.stop();
    WakeAt.reset();
    return;
  }
  if (WakeAt == next && WakeTimer.isActive())
    return;
  WakeAt = next;
  // Rounded up so as not to wake early: 2.3 ms left waits 3.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - Core.Timing().Clock()).count();
  // A deadline already past gives 0, which fires on the next pass of the event loop; a wait cut to
  // INT_MAX finds nothing due and is armed again.
  WakeTimer.start(static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX)));
}

#ifndef Q_OS_WIN
void TServerHost::UseDescriptor(int fd, const std::string& name, int bitsPerSecond) {
  UseDescriptorLink(std::make_unique<TFdLink>(fd), fd, name, bitsPerSecond);
}

void TServerHost::UseDescriptorLink(std::unique_ptr<ISerialLink> link, int fd,
                                    const std::string& name, int bitsPerSecond) {
  Owner.Use(std::make_unique<TWatchedFdLink>(std::move(link), fd), name, bitsPerSecond);
}
#endif

}  // namespace vorlane
