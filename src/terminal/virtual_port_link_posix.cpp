#include "virtual_port_link.h"

namespace vorlane {

TVirtualPortLink::TVirtualPortLink(TPseudoTerminal& terminal, int writeStallLimitMs)
    : Terminal(terminal), Inner(terminal.Controller(), writeStallLimitMs) {
  // A reply larger than the terminal holds (a whole track) waits for its board to read; should
  // the board close meanwhile, the rest is for nobody, and the next board must not get it.
  Inner.SetWriteInterruption(Terminal.DeviceNews(), [this] {
    const auto closings = Terminal.Closings();
    Terminal.TakeDeviceNews();
    return Terminal.Closings() == closings;
  });
}

std::size_t TVirtualPortLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  Terminal.TakeDeviceNews();
  return Inner.ReadAvailable(buffer, count);
}

void TVirtualPortLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  Terminal.TakeDeviceNews();
  if (Terminal.DeviceHeld())
    Inner.WriteWaiting(buffer, count);
}

}  // namespace vorlane
