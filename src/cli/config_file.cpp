/*
 * Turns a small INI file into a flat list of entries, each carrying its section and line number.
 * The file is read whole, decoded as UTF-8, then taken line by line; a header changes the section
 * for the entries after it. The first bad line stops the reading, and `entries` then still holds
 * those before it.
 */
#include "config_file.h"

#include <QFile>
#include <QStringDecoder>

#include "small_file.h"

namespace vorlane {

bool ReadConfigFile(const QString& path, std::vector<TConfigEntry>& entries, QString& reason) {
  entries.clear();
  // Read on the server's thread at a reload too: a FIFO or a device named here must never hold
  // it up, nor /dev/zero fill its memory.
  constexpr std::size_t Largest = 1024 * 1024;
  std::string text8, why;
  if (!ReadSmallFile(QFile::encodeName(path).toStdString(), Largest, text8, why)) {
    reason = QStringLiteral("%1: cannot read the configuration: %2")
                 .arg(path, QString::fromStdString(why));
    return false;
  }
  const QByteArray bytes = QByteArray::fromStdString(text8);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(bytes);
  if (utf8.hasError()) {
    reason = QStringLiteral("%1: the configuration is not UTF-8 text").arg(path);
    return false;
  }
  QString section;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    // Trimming also removes the carriage return of a CRLF file.
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
      continue;
    auto fail = [&](const QString& what) {
      reason = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(what);
      return false;
    };
    if (line.startsWith(QLatin1Char('['))) {
      // The length test turns away an empty pair of brackets.
      if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
        return fail(QStringLiteral("'%1' is no [section]").arg(line));
      section = line.mid(1, line.size() - 2).trimmed();
      continue;
    }
    TConfigEntry entry;
    entry.Section = section;
    entry.Line = number;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    entry.Key = (equals < 0 ? line : line.left(equals)).trimmed();
    if (entry.Key.isEmpty())
      return fail(QStringLiteral("'%1' has no key before '='").arg(line));
    // Catches a forgotten equals sign, as in `speed 9600`, where the whole line became the key.
    if (entry.Key.contains(QLatin1Char(' ')) || entry.Key.contains(QLatin1Char('\t')))
      return fail(QStringLiteral("'%1' is not KEY = VALUE").arg(line));
    // Only the first equals sign splits: `1 = /a=b` gives key 1 and value /a=b. HasValue tells
    // `key =` from a bare `key`, since both leave Value empty.
    if (equals >= 0) {
      entry.HasValue = true;
      entry.Value = line.mid(equals + 1).trimmed();
      // A lone quote both starts and ends with itself, hence the test for two characters.
      if (entry.Value.size() >= 2 && entry.Value.startsWith(QLatin1Char('"')) &&
          entry.Value.endsWith(QLatin1Char('"')))
        entry.Value = entry.Value.mid(1, entry.Value.size() - 2);
    }
    entries.push_back(entry);
  }
  return true;
}

}  // namespace vorlane
