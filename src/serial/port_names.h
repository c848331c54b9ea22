// How the operator's port names become devices and list entries.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "network_line_name.h"
#include "port_path.h"

namespace vorlane {

// The device to open for a port name (see PortDevicePath), in Qt's terms; a network line's name
// stands as it is.
inline QString PortPath(const QString& name) {
  // "auto" is a device chosen at each open, not /dev/auto.
  if (IsNetworkLineName(QFile::encodeName(name).toStdString()) || name == QLatin1String("auto"))
    return name;
  return QFile::decodeName(PortDevicePath(QFile::encodeName(name).toStdString()).c_str());
}

// The names worth probing at start-up. Windows: COM1 to COM32. Elsewhere: the serial ports
// the system knows of, by device name (ttyUSB0, ttyACM0, cu.usbserial-...).
QStringList CandidatePortNames();

}  // namespace vorlane
