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
  explicit TSerialLink(int writeStallLimitMs = WriteStallLimitMs);
  ~TSerialLink() override;

  // Opens the device at `path` exclusively, sets the line up at `baud`, and asks the driver for
  // low latency where it offers that. On failure nothing stays open and `error` says why.
  bool Open(const QString& path, qint32 baud, QString* error = nullptr);
  void Close() override;
  bool IsOpen() const;

  // Takes what Qt holds and what the operating system holds beyond it, without waiting.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // Returns once every byte has been handed to the driver, or after the line took nothing for the
  // stall limit; the bytes not sent then are dropped, so they cannot arrive late in front of the
  // next reply.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  bool Lost() const override { return PortLost; }
  std::string LostReason() const override { return Failure.toStdString(); }
  // Called on bytes arriving and on the port failing.
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

 private:
  bool Usable() const;
  void NoteError(QSerialPort::SerialPortError error);
  void Notify();

  QSerialPort Port;
  const int StallLimitMs;
  bool PortLost = false;
  QString Failure;
  std::function<void()> Arrival;
};

}  // namespace vorlane
