#include "server_host.h"

#include <QFile>

#include <algorithm>

#include "port_names.h"
#include "port_path.h"
#include "serial_link.h"

#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include "fd_link.h"
#endif

namespace vorlane {

namespace {

#ifndef Q_OS_WIN
// A link on a descriptor, told of arrivals through the event loop.
class TWatchedFdLink final : public ISerialLink {
 public:
  TWatchedFdLink(std::unique_ptr<ISerialLink> inner, int fd)
      : Inner(std::move(inner)), Notifier(fd, QSocketNotifier::Read) {
    QObject::connect(
        &Notifier, &QSocketNotifier::activated,
        [this] {
          // A hung-up descriptor stays readable for ever; once lost it has nothing more to say. The
          // handler may close this link (it then stays alive until its owner's next tick).
          if (Arrival)
            Arrival();
          if (Inner->Lost())
            Notifier.setEnabled(false);
        });
  }
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override {
    return Inner->ReadAvailable(buffer, count);
  }
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override {
    Inner->WriteWaiting(buffer, count);
  }
  unsigned long FarEndClosings() const override { return Inner->FarEndClosings(); }
  bool Lost() const override { return Inner->Lost(); }
  std::string LostReason() const override { return Inner->LostReason(); }
  void Close() override {
    Notifier.setEnabled(false);
    Inner->Close();
  }
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  std::unique_ptr<ISerialLink> Inner;
  QSocketNotifier Notifier;
  std::function<void()> Arrival;
};
#endif

}  // namespace

std::unique_ptr<ISerialLink> OpenSerialPort(const std::string& name, int bitsPerSecond,
                                            TPortFailure& failure) {
  // No device is named so; a name from damaged settings must not reach the device layer, which
  // would leave a lock file with that name behind.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    failure = {TPortProblem::Other, "The port name holds control characters"};
    return nullptr;
  }
  auto link = std::make_unique<TSerialLink>();
  QString error;
  if (!link->Open(PortPath(QFile::decodeName(name.c_str())), bitsPerSecond, &error,
                  &failure.Problem)) {
    failure.Reason = error.toStdString();
    return nullptr;
  }
  return link;
}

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
