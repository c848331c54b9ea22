/*
 * Builds the list of port names to probe: a fixed COM range on Windows, elsewhere the system's
 * ports, sorted and without repeats.
 */
#include "port_names.h"

#include <algorithm>

#ifndef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace vorlane {

QStringList CandidatePortNames() {
  QStringList names;
#ifdef Q_OS_WIN
  for (int n = 1; n <= 32; ++n)
    names << QStringLiteral("COM%1").arg(n);
#else
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    names << info.portName();
  // Numbers sort as numbers, so ttyS2 comes before ttyS10.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    // Splits off trailing digits: ttyS10 gives (ttyS, 10); a name without any gets 0.
    auto split = [](const QString& s) {
      qsizetype i = s.size();
      while (i > 0 && s[i - 1].isDigit())
        --i;
      return std::pair(s.left(i), s.mid(i).toLongLong());
    };
    return split(a) < split(b);
  });
  names.removeDuplicates();
#endif
  return names;
}

}  // namespace vorlane
