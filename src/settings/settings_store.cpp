#include "settings_store.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QSettings>
#include <QStringView>
#include <QVariant>

namespace vorlane {
namespace {

constexpr auto SectionName = "Vorlane_Server";

// Whether the store's place holds nothing or a file to read. QSettings reads its file as it is
// made, and a FIFO or a device there (damage, or a prank) would hang the window before it ever
// showed; such a store is treated as unreadable and is not written.
bool StoreIsAFileOrNothing() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  // The registry and the preferences daemon: no file of ours to read.
  return true;
#else
  // The organisation's own store lies in the same folder as ours, and is where Qt says it is
  // wherever that was moved to; it is the one file read to learn the place.
  const QSettings organisation(QSettings::NativeFormat, QSettings::UserScope,
                               QStringLiteral("Kestrova"));
  QString path = organisation.fileName();
  path.chop(static_cast<int>(std::size(".conf") - 1));
  const QFileInfo info(path + QStringLiteral("/Vorlane_Server.conf"));
  return !info.exists() || info.isFile();
#endif
}

// A fresh store per call, so a value changed by hand between runs, or by another copy of the
// program, is never hidden behind one read earlier.
std::unique_ptr<QSettings> OpenStore() {
#ifdef Q_OS_WIN
  // The registry key itself; the values sit one level down in the section key, as beginGroup
  // maps a group onto a subkey.
  auto store = std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\Kestrova"),
                                           QSettings::NativeFormat);
#else
  auto store =
      std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                  QStringLiteral("Kestrova"), QStringLiteral("Vorlane_Server"));
#endif
  // Only the user's own store counts: a system-wide or organisation-wide file must not leak
  // values into a machine that never ran the program.
  store->setFallbacksEnabled(false);
  store->beginGroup(QString::fromLatin1(SectionName));
  return store;
}

std::optional<QString> StoredText(const QSettings& store, const QString& name) {
  const QVariant value = store.value(name);
  if (!value.isValid())
    return std::nullopt;
  return value.toString();
}

int StoredInt(const QSettings& store, const QString& name, int fallback) {
  const std::optional<QString> text = StoredText(store, name);
  return text ? ParseStoredInt(*text, fallback) : fallback;
}

// ASCII only: QChar::digitValue would also take other scripts' digits, which no one types into
// a settings file and which the registry never held.
int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int digit = -1;
  if (u >= u'0' && u <= u'9')
    digit = u - u'0';
  else if (u >= u'a' && u <= u'f')
    digit = u - u'a' + 10;
  else if (u >= u'A' && u <= u'F')
    digit = u - u'A' + 10;
  return digit < base ? digit : -1;
}

QString CreateKeyFailure() {
  return QStringLiteral("Failed to create key %1").arg(QString::fromLatin1(SectionName));
}

QString SetDataFailure(const QString& name) {
  return QStringLiteral("Failed to set data for '%1'").arg(name);
}

}  // namespace

int ParseStoredInt(const QString& text, int fallback) {
  QStringView rest(text);
  bool negative = false;
  int base = 10;
  if (rest.size() > 2 && (rest.startsWith(u"0x") || rest.startsWith(u"0X"))) {
    base = 16;
    rest = rest.sliced(2);
  } else {
    if (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'+')) {
      negative = rest.front() == u'-';
      rest = rest.sliced(1);
    }
    if (!rest.isEmpty() && rest.front() == u'$') {
      base = 16;
      rest = rest.sliced(1);
    }
  }
  if (rest.isEmpty())
    return fallback;

  // The magnitude may reach one past INT_MAX only for a negative number, so that INT_MIN itself
  // reads back after it was written.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                      : std::numeric_limits<int>::max();
  std::int64_t magnitude = 0;
  for (const QChar c : rest) {
    const int digit = DigitValue(c, base);
    if (digit < 0)
      return fallback;
    magnitude = magnitude * base + digit;
    if (magnitude > limit)
      return fallback;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

TSettings LoadSettings() {
  TSettings settings;
  if (!StoreIsAFileOrNothing())
    return settings;
  const std::unique_ptr<QSettings> store = OpenStore();
  if (std::optional<QString> comName = StoredText(*store, QStringLiteral("ComName")))
    settings.ComName = std::move(*comName);
  settings.BaudIndex = StoredInt(*store, QStringLiteral("BaudIndex"), settings.BaudIndex);
  settings.FormTop = StoredInt(*store, QStringLiteral("FormTop"), settings.FormTop);
  settings.FormLeft = StoredInt(*store, QStringLiteral("FormLeft"), settings.FormLeft);
  return settings;
}

bool SaveSettings(const QString& comName, std::optional<int> baudIndex, int formTop, int formLeft,
                  QString& reason) {
  std::vector<std::pair<QString, QString>> values;
  if (!comName.isEmpty())
    values.emplace_back(QStringLiteral("ComName"), comName);
  if (baudIndex)
    values.emplace_back(QStringLiteral("BaudIndex"), QString::number(*baudIndex));
  values.emplace_back(QStringLiteral("FormTop"), QString::number(formTop));
  values.emplace_back(QStringLiteral("FormLeft"), QString::number(formLeft));

  auto fail = [&reason](const QString& why) {
    reason = why;
    return false;
  };
  if (!StoreIsAFileOrNothing())
    return fail(CreateKeyFailure());
  const std::unique_ptr<QSettings> store = OpenStore();
  // Asking first tells "there is nowhere to keep the section" (the key or the configuration
  // folder cannot be created, or the file's place is taken by something else) apart from a
  // store that exists but will not take the values.
  if (!store->isWritable())
    return fail(CreateKeyFailure());
  // Only AccessError means the values did not land: a FormatError comes from a damaged file read
  // at open, and QSettings still writes the whole file anew, repairing it. QSettings keeps the
  // first error it meets, so in that case a later write failure goes unseen; isWritable above
  // has still caught a file that cannot be written at all.
  for (const auto& [name, text] : values) {
    // Values are written as QString, never as int, so that the registry gets REG_SZ and the INI
    // file a plain text value, both read the same way as a value typed by hand.
    store->setValue(name, text);
    // The registry takes each value at once, so a refused value shows here, by name.
    if (store->status() == QSettings::AccessError)
      return fail(SetDataFailure(name));
  }
  // A file store commits all values in one write; when that fails none of them landed, and the
  // first one is named.
  store->sync();
  if (store->status() == QSettings::AccessError)
    return fail(SetDataFailure(values.front().first));
  return true;
}

}  // namespace vorlane
