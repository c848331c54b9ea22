// The line format the board speaks, set on a port: 8 data bits, no parity, 1 stop bit, no flow
// control of either kind, DTR and RTS held off. Only the speed changes. A template over the port
// so that the calls themselves can be checked where no device shows the modem lines.
#pragma once

#include <QSerialPort>

namespace vorlane {

template <typename Port>
bool SetUpLine(Port& port, qint32 baud) {
  if (!port.setBaudRate(baud) || !port.setDataBits(QSerialPort::Data8) ||
      !port.setParity(QSerialPort::NoParity) || !port.setStopBits(QSerialPort::OneStop) ||
      !port.setFlowControl(QSerialPort::NoFlowControl))
    return false;
  // The board reads DTR and RTS as the host's own signals; a host that raised them would seem to
  // be asking for something. A device without modem lines (a pseudo-terminal, some adapters)
  // cannot hold them off; that alone does not make the line unusable.
  for (bool ok : {port.setDataTerminalReady(false), port.setRequestToSend(false)})
    if (!ok && port.error() != QSerialPort::UnsupportedOperationError)
      return false;
  return true;
}

}  // namespace vorlane
