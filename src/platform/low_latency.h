// Serial drivers that batch incoming bytes (a USB adapter's latency timer, 16 ms on FTDI) add that
// much to every answer unless asked for low latency.
#pragma once

namespace vorlane {

// Asks the driver of the open serial device `fd` for low latency. Returns false, changing
// nothing, when the device has no such setting (a pseudo-terminal) or refuses it.
bool RequestLowLatency(int fd);

}  // namespace vorlane
