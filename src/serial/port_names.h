// How the operator's port names and speed choices become devices and bits per second.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane {

// The speeds offered, in list order: "403.2K" first, "9.6K" last.
const QStringList& BaudRateTexts();
// The same speeds in bits per second, in list order.
const QList<qint32>& BaudRates();
// Bits per second for a list index; no selection (-1) or an unknown index gives 403200.
qint32 BaudRateForIndex(int index);

// The device to open for a port name. Windows: "\\.\" and the name. Elsewhere: "/dev/" and the
// name, except that an absolute path (a pseudo-terminal, /dev/serial/by-id/...) opens as it stands.
QString PortPath(const QString& name);

// The names worth probing at start-up. Windows: COM1 to COM32. Elsewhere: the serial ports
// the system knows of, by device name (ttyUSB0, ttyACM0, cu.usbserial-...).
QStringList CandidatePortNames();

}  // namespace vorlane
