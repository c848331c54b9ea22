/*
 * Opens and closes the candidates in turn, keeping the names that succeed and the index of the one
 * equal to portName.
 */
#include "port_scan.h"

#include "port_names.h"
#include "serial_link.h"

namespace vorlane {

TPortScan ScanPorts(const QStringList& candidates, const QString& portName) {
  TPortScan scan;
  for (const QString& candidate : candidates) {
    if (!PortOpensNow(PortPath(candidate)))
      continue;
    scan.Names << candidate;
    if (candidate == portName)
      scan.Selected = static_cast<int>(scan.Names.size()) - 1;
  }
  return scan;
}

}  // namespace vorlane
