#include "port_names.h"

#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>

namespace vorlane {

const QStringList& BaudRateTexts() {
  static const QStringList texts{"403.2K", "460.8K", "230.4K", "76.8K", "38.4K", "19.2K", "9.6K"};
  return texts;
}

const QList<qint32>& BaudRates() {
  static const QList<qint32> rates{403200, 460800, 230400, 76800, 38400, 19200, 9600};
  return rates;
}

qint32 BaudRateForIndex(int index) {
  if (index < 0 || index >= BaudRates().size())
    return 403200;
  return BaudRates()[index];
}

QString PortPath(const QString& name) {
#ifdef Q_OS_WIN
  if (name.startsWith(QLatin1String("\\\\.\\")))
    return name;
  return QStringLiteral("\\\\.\\") + name;
#else
  if (QDir::isAbsolutePath(name))
    return name;
  return QStringLiteral("/dev/") + name;
#endif
}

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
