// The engine's serial link on one QSerialPort: the port that the board talks through.
#pragma once

#include <QSerialPort>
#include <QString>

#include "link.h"

namespace vorlane {

// The line format is fixed: 8 data bits, no parity, 1 stop bit, raw binary, no flow control of
// either kind, DTR and RTS held off. Only the speed changes.
class TSerialLink final : public ISerialLink {
 public:
  TSerialLink();
  ~TSerialLink() override;

  // Opens the device at `path` exclusively, sets the line up at `baud` and enters poll mode.
  // On failure nothing stays open and `error` says why.
  bool Open(const QString& path, qint32 baud, QString* error = nullptr);
  void Close();
  bool IsOpen() const;

  // Set when the open port failed a read or write: the device is gone (a USB adapter pulled
  // out) or hung up. Reads then give 0 and writes send nothing until the port is reopened.
  bool Lost() const { return PortLost; }

  void SetMode(TLinkMode mode) override { Mode = mode; }
  TLinkMode CurrentMode() const { return Mode; }

  // Poll mode: returns at once with what has already arrived, including bytes that reached the
  // operating system since the event loop last ran. Write-data mode: waits until `count` bytes
  // have come or WriteDataTimeoutMs have passed since the call began.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  // Returns once every byte has been handed to the driver, or after the line took nothing for
  // WriteStallLimitMs; the bytes not sent then are dropped.
  void Write(const std::uint8_t* buffer, std::size_t count) override;

 private:
  bool Usable() const;
  void NoteError(QSerialPort::SerialPortError error);

  QSerialPort Port;
  TLinkMode Mode = TLinkMode::Poll;
  bool PortLost = false;
};

}  // namespace vorlane
