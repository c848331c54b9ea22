/*
 * Probes which ports open, reopens the chosen one and keeps one pending-error flag. Scanning and
 * reopening both close the current link first. A lost device or a failed open not marked Quiet
 * sets the flag, which TakePortError reads and clears.
 */
#include "port_control.h"

#include <QSerialPort>

#include "port_names.h"

namespace vorlane {

TPortScan TPortControl::ScanPorts(const QStringList& candidates) {
  PortLink.Close();
  TPortScan scan;
  for (const QString& candidate : candidates) {
    QSerialPort probe;
    probe.setPortName(PortPath(candidate));
    if (!probe.open(QIODevice::ReadWrite))
      continue;
    scan.Names << candidate;
    // If COM3 is the second name to open, Selected becomes 2 - 1 = 1.
    if (candidate == Name)
      scan.Selected = static_cast<int>(scan.Names.size()) - 1;
    probe.close();
  }
  return scan;
}

bool TPortControl::Reopen(const std::optional<QString>& name, int bitsPerSecond,
                          TOpenFailure failure) {
  PortLink.Close();
  if (name)
    Name = *name;
  Reason.clear();
  if (PortLink.Open(PortPath(Name), bitsPerSecond, &Reason))
    return true;
  if (failure == TOpenFailure::Report)
    NotePortError();
  return false;
}

bool TPortControl::CloseIfLost() {
  if (!PortLink.Lost())
    return false;
  // Close also resets Lost, so one loss is noted once.
  PortLink.Close();
  NotePortError();
  return true;
}

bool TPortControl::TakePortError() {
  const bool noted = ErrorNoted;
  ErrorNoted = false;
  return noted;
}

}  // namespace vorlane
