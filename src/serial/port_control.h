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
  int Selected = -1;  // the entry equal to ComName, case-sensitive; -1 for none
};

class TPortControl {
 public:
  QString ComName = QStringLiteral("COM1");
  // Set when opening or setting up the port failed outside start-up; the window's next tick
  // clears it and shows the error box.
  bool PortErrorPending = false;
  // True only while start-up opens the saved port, so that a missing port stays quiet then.
  bool StartingUp = false;

  TSerialLink& Link() { return PortLink; }

  // Closes any open port, then probes every candidate by opening and closing it, so ports held
  // by another program are left out. No port is open afterwards.
  TPortScan GetAvailableComPorts(const QStringList& candidates);

  // Closes any open port and opens ComName at the speed of `baudIndex`. `selectedName` is the
  // text of the list's selected entry, if any, and replaces ComName. Returns false when the
  // port could not be opened or set up: the caller then clears the list's selection.
  bool ComPortsChange(const std::optional<QString>& selectedName, int baudIndex);

  // Why the last ComPortsChange failed, in the system's words.
  const QString& LastError() const { return Reason; }

 private:
  TSerialLink PortLink;
  QString Reason;
};

}  // namespace vorlane
