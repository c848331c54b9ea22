// The engine's serial link on one real port: the port that the board talks through. On Windows
// it drives the COM device through the system's own calls; elsewhere through Qt SerialPort.
#pragma once

#include <QString>
#include <memory>

#include "link.h"
#include "port_failure.h"

#ifndef Q_OS_WIN
#include <QSerialPort>
#endif

namespace vorlane {

// The line format is fixed: 8 data bits, no parity, 1 stop bit, raw binary, no flow control of
// either kind, DTR and RTS held off. Only the speed changes.
class TSerialLink final : public ISerialLink {
 public:
  explicit TSerialLink(int writeStallLimitMs = WriteStallLimitMs);
  ~TSerialLink() override;

  // Opens the device at `path` exclusively, sets the line up at `baud`, and asks the driver for
  // low latency where it offers that. On failure nothing stays open, `reason` says why and
  // `problem` (if given) what kind of failure it was.
  bool Open(const QString& path, qint32 baud, QString& reason, TPortProblem* problem = nullptr);
  void Close() override;
  bool IsOpen() const;

  // Takes what has arrived, without waiting.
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
  void Notify();
  void NoteLost();

#ifdef Q_OS_WIN
  // The COM handle, its pending read and what that read brought (serial_link_windows.cpp).
  struct TComPort;
  std::unique_ptr<TComPort> Com;
  void FreshPort();
  void Harvest(bool tell);
#else
  void NoteError(QSerialPort::SerialPortError error);
  QSerialPort Port;
#endif
  const int StallLimitMs;
  bool PortLost = false;
  QString Failure;
  std::function<void()> Arrival;
};

// Whether the device at `path` opens now, for the port list: a port another program holds does
// not. Nothing stays open.
bool PortOpensNow(const QString& path);

}  // namespace vorlane
