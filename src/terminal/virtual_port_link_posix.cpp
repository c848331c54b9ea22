#include "virtual_port_link.h"

namespace vorlane {

TVirtualPortLink::TVirtualPortLink(TPseudoTerminal& terminal, int writeStallLimitMs)
    : Terminal(terminal),
      Inner(terminal.Controller(), writeStallLimitMs),
      AskerClosings(terminal.Closings()) {
  // A reply larger than the terminal holds (a whole track) waits for its board to read; should
  // the board close meanwhile, the rest is for nobody, and the next board must not get it.
  Inner.SetWriteInterruption(Terminal.DeviceNews(), [this] {
    Terminal.TakeDeviceNews();
    return AskerStillThere();
  });
}

bool TVirtualPortLink::AskerStillThere() const {
  return Terminal.DeviceHeld() && Terminal.Closings() == AskerClosings;
}

std::size_t TVirtualPortLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  Terminal.TakeDeviceNews();
  const std::size_t n = Inner.ReadAvailable(buffer, count);
  // No news is taken between the two calls, so these bytes are from the program that has held
  // the port since the last close taken.
  if (n > 0)
    AskerClosings = Terminal.Closings();
  return n;
}

void TVirtualPortLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  Terminal.TakeDeviceNews();
  if (AskerStillThere())
    Inner.WriteWaiting(buffer, count);
}

}  // namespace vorlane
