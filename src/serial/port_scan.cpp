#include "port_scan.h"

#include <QSerialPort>

#include "port_names.h"

namespace vorlane {

TPortScan ScanPorts(const QStringList& candidates, const QString& portName) {
  TPortScan scan;
  for (const QString& candidate : candidates) {
    QSerialPort probe;
    probe.setPortName(PortPath(candidate));
    if (!probe.open(QIODevice::ReadWrite))
      continue;
    scan.Names << candidate;
    if (candidate == portName)
      scan.Selected = static_cast<int>(scan.Names.size()) - 1;
    probe.close();
  }
  return scan;
}

}  // namespace vorlane
