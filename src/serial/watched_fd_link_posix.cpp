#include "watched_fd_link.h"

namespace vorlane {

TWatchedFdLink::TWatchedFdLink(std::unique_ptr<ISerialLink> inner, int fd)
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

}  // namespace vorlane
