// Which ports can be opened now, for the port list.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane {

struct TPortScan {
  QStringList Names;  // ports that could be opened, in probing order
  int Selected = -1;  // the entry equal to the port's name, case-sensitive; -1 for none
};

// Probes every candidate by opening and closing it, so ports held by another program, this one
// included, are left out; nothing stays open. `portName` is the name to select.
TPortScan ScanPorts(const QStringList& candidates, const QString& portName);

}  // namespace vorlane
