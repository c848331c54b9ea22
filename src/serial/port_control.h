// Choosing, opening and reopening the one port, and the port error the window reports later.
// The window's handlers call these and only move the results into its lists.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "serial_link.h"

namespace vorlane {

struct TPortScan {
  QStringList Names;  // ports that could be opened, in probing order
  int Selected = -1;  // the entry equal to the port's name, case-sensitive; -1 for none
};

// Whether a failed open is worth telling the operator: not while the saved port is tried at
// start-up, since it may simply be gone since the last run.
enum class TOpenFailure { Report, Quiet };

class TPortControl {
 public:
  // The port's name, such as ttyUSB0 or COM3; kept when an open fails, so that a later change
  // of speed tries the same port again.
  const QString& PortName() const { return Name; }
  void SetPortName(const QString& name) { Name = name; }

  TSerialLink& Link() { return PortLink; }

  // Closes any open port, then probes every candidate by opening and closing it, so ports held
  // by another program are left out. No port is open afterwards.
  TPortScan ScanPorts(const QStringList& candidates);

  // Closes any open port and opens the port at `bitsPerSecond`: `name` when given (it then
  // becomes the port's name), else the name kept. Returns false when the port could not be
  // opened or set up; unless `failure` is Quiet, a port error is then noted.
  bool Reopen(const std::optional<QString>& name, int bitsPerSecond,
              TOpenFailure failure = TOpenFailure::Report);

  // Closes a port whose device went away while open (an adapter pulled out) and notes a port
  // error. Returns whether it did.
  bool CloseIfLost();

  // Something went wrong with the port that the operator should hear of.
  void NotePortError() { ErrorNoted = true; }
  // True once for every port error noted since the last call; the window shows one box for it.
  bool TakePortError();

  // Why the last Reopen failed, in the system's words.
  const QString& LastError() const { return Reason; }

 private:
  QString Name = QStringLiteral("COM1");
  TSerialLink PortLink;
  QString Reason;
  bool ErrorNoted = false;
};

}  // namespace vorlane
