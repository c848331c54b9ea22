#include "port_control.h"

#include <QSerialPort>

#include "port_names.h"

namespace vorlane {

TPortScan TPortControl::GetAvailableComPorts(const QStringList& candidates) {
  PortLink.Close();
  TPortScan scan;
  for (const QString& name : candidates) {
    QSerialPort probe;
    probe.setPortName(PortPath(name));
    if (!probe.open(QIODevice::ReadWrite))
      continue;
    scan.Names << name;
    if (name == ComName)
      scan.Selected = static_cast<int>(scan.Names.size()) - 1;
    probe.close();
  }
  return scan;
}

bool TPortControl::ComPortsChange(const std::optional<QString>& selectedName, int baudIndex) {
  PortLink.Close();
  if (selectedName)
    ComName = *selectedName;
  Reason.clear();
  if (PortLink.Open(PortPath(ComName), BaudRateForIndex(baudIndex), &Reason))
    return true;
  PortErrorPending = !StartingUp;
  return false;
}

}  // namespace vorlane
