// The serial link on Qt SerialPort, for Linux and macOS.
#include "serial_link.h"

#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include "line_setup.h"
#include "port_access.h"
#include "port_lock.h"

#ifdef Q_OS_LINUX
#include "low_latency.h"
#endif

namespace vorlane {

TSerialLink::TSerialLink(int writeStallLimitMs) : StallLimitMs(writeStallLimitMs) {
  QObject::connect(
      &Port, &QSerialPort::errorOccurred,
      [this](QSerialPort::SerialPortError error) { NoteError(error); });
  QObject::connect(&Port, &QSerialPort::readyRead, [this] { Notify(); });
}

namespace {

// A file or a device that is no terminal (a plain file, /dev/null) never becomes a serial port,
// however often it is opened: Qt's reason for it names a call that failed, not that. Looked at
// only after the open failed, so that a real port is opened once.
const QString NotATerminal = QStringLiteral("it is not a serial port (not a terminal device)");

}  // namespace

void TSerialLink::Notify() {
  if (Arrival)
    Arrival();
}

TSerialLink::~TSerialLink() {
  Close();
}

void TSerialLink::NoteError(QSerialPort::SerialPortError error) {
  // A serial driver fails a read or write only when the device is gone or hung up (EIO); Qt
  // reports that as a resource, read or write error depending on the platform and the call.
  const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                     error == QSerialPort::WriteError;
  // Qt's own text here is whatever call failed last ("Inappropriate ioctl for device" after a
  // hang-up), which tells the operator nothing; NoteLost says what happened.
  if (fatal && Port.isOpen())
    NoteLost();
}

void TSerialLink::NoteLost() {
  if (PortLost)
    return;
  PortLost = true;
  Failure = QStringLiteral("the device went away or hung up");
  Notify();
}

bool TSerialLink::Open(const QString& path, qint32 baud, QString& reason, TPortProblem* problem) {
  Close();
  auto refuse = [&](TPortProblem kind, const QString& why) {
    reason = why;
    if (problem)
      *problem = kind;
    return false;
  };
  // A port that is not there (an adapter awaited, tried once a second) is said so at once: Qt
  // would first make a lock file for it and put it on the disk, a disk write a second for as
  // long as the port is awaited.
  const std::string device = QFile::encodeName(path).toStdString();
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 && errno == ENOENT)
    return refuse(TPortProblem::NotFound, QString::fromLocal8Bit(std::strerror(ENOENT)));
  Port.setPortName(path);
  if (!Port.open(QIODevice::ReadWrite)) {
    switch (Port.error()) {
      case QSerialPort::DeviceNotFoundError:
        return refuse(TPortProblem::NotFound, Port.errorString());
      case QSerialPort::PermissionError:
        // Qt says "Permission error while locking the device" for a port another program holds,
        // and the same kind of error for one this user may not open: tell them apart.
        return refuse(UserMayOpen(device) ? TPortProblem::InUse : TPortProblem::NoPermission,
                      QString::fromStdString(PortPermissionProblem(device)));
      default:
        if (!IsTerminalDevice(device))
          return refuse(TPortProblem::Unusable, NotATerminal);
        return refuse(TPortProblem::Other, Port.errorString());
    }
  }
  auto fail = [&] {
    const QString why = Port.errorString();
    Port.close();
    if (!IsTerminalDevice(QFile::encodeName(path).toStdString()))
      return refuse(TPortProblem::Unusable, NotATerminal);
    return refuse(TPortProblem::Other, why);
  };
  // A second server on the same device would answer the board twice, whatever name it used.
  if (!HoldPortDevice(static_cast<std::intptr_t>(Port.handle()))) {
    Port.close();
    return refuse(TPortProblem::InUse, QStringLiteral("The port is in use by another program"));
  }
  if (!SetUpLine(Port, baud))
    return fail();
  Port.clearError();
#ifdef Q_OS_LINUX
  // A USB adapter otherwise holds each answer back for its latency timer (16 ms on FTDI).
  RequestLowLatency(Port.handle());
#endif
  PortLost = false;
  return true;
}

void TSerialLink::Close() {
  if (Port.isOpen())
    Port.close();
  PortLost = false;
}

bool TSerialLink::IsOpen() const {
  return Port.isOpen();
}

bool TSerialLink::Usable() const {
  return Port.isOpen() && !PortLost;
}

std::size_t TSerialLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0)
    return 0;
  auto* out = reinterpret_cast<char*>(buffer);
  // Bytes still in the operating system's queue are fetched without waiting.
  if (Port.bytesAvailable() < static_cast<qint64>(count))
    Port.waitForReadyRead(0);
  const qint64 n = Port.read(out, static_cast<qint64>(count));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TSerialLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0)
    return;
  if (Port.write(reinterpret_cast<const char*>(buffer), static_cast<qint64>(count)) < 0)
    return;
  while (Port.bytesToWrite() > 0) {
    // Each wait ends as soon as some bytes went out, so the limit counts time without progress.
    if (!Port.waitForBytesWritten(StallLimitMs)) {
      Port.clear(QSerialPort::Output);
      break;
    }
  }
}

bool PortOpensNow(const QString& path) {
  QSerialPort probe;
  probe.setPortName(path);
  if (!probe.open(QIODevice::ReadWrite))
    return false;
  probe.close();
  return true;
}

}  // namespace vorlane
