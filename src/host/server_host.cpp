/*
 * Runs the server core from a Qt timer on demand: the core's tick request starts it, and Tick
 * stops it once the core needs no more. A caller's descriptor reaches the core inside a watched
 * link.
 */
#include "server_host.h"

#include "port_names.h"

#ifndef Q_OS_WIN
#include "fd_link.h"
#include "watched_fd_link.h"
#endif

namespace vorlane {

TServerHost::TServerHost(IActivityDisplay& display, IServerEvents& events, TServerTiming timing,
                         TPortOpener opener, QObject* parent)
    : QObject(parent),
      Core(display, events, std::move(opener), std::move(timing), PortNameStaysWithDevice),
      TickTimer(this) {
  TickTimer.setObjectName(QStringLiteral("Timer1"));
  TickTimer.setTimerType(Qt::PreciseTimer);
  TickTimer.setInterval(PollIntervalMs);
  connect(&TickTimer, &QTimer::timeout, this, &TServerHost::Tick);
  Core.SetTickRequest([this] {
    // Starting an active QTimer begins its interval again, so requests closer together than
    // PollIntervalMs would keep putting the tick off.
    if (!TickTimer.isActive())
      TickTimer.start();
  });
}

TServerHost::~TServerHost() = default;

void TServerHost::Tick() {
  Core.Tick();
  if (!Core.NeedsTick())
    TickTimer.stop();
}

#ifndef Q_OS_WIN
void TServerHost::UseDescriptor(int fd, const std::string& name) {
  UseDescriptorLink(std::make_unique<TFdLink>(fd), fd, name);
}

void TServerHost::UseDescriptorLink(std::unique_ptr<ISerialLink> link, int fd,
                                    const std::string& name) {
  Core.UseLink(std::make_unique<TWatchedFdLink>(std::move(link), fd), name);
}
#endif

}  // namespace vorlane
