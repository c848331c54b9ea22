#include "settings_store.h"

#include "settings_place.h"
#include "settings_values.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <QSettings>
#include <QStringView>
#include <QVariant>

namespace vorlane {
namespace {

using settings_place::OpenStore;
using settings_place::StoredText;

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
  // The letters are tested before the base is known to allow them: 'a' is 10, which passes for
  // base 16 and gives -1 for base 10.
  return digit < base ? digit : -1;
}

}  // namespace

int ParseStoredInt(const QString& text, int fallback) {
  QStringView rest(text);
  bool negative = false;
  int base = 10;
  // The size test sends a bare "0x" to the other branch, where 'x' is refused as a decimal digit.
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
  // A lone "+", "-" or "$" is empty by now; without this the loop would not run and the result
  // would be 0.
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
    // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text is:
    // "2147483648" stops here, while "-2147483648" just reaches its limit.
    if (magnitude > limit)
      return fallback;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

TSettings ReadSettings(const QSettings& store) {
  TSettings settings;
  if (std::optional<QString> comName = StoredText(store, QStringLiteral("ComName")))
    settings.ComName = std::move(*comName);
  settings.BaudIndex = StoredInt(store, QStringLiteral("BaudIndex"), settings.BaudIndex);
  settings.FormTop = StoredInt(store, QStringLiteral("FormTop"), settings.FormTop);
  settings.FormLeft = StoredInt(store, QStringLiteral("FormLeft"), settings.FormLeft);
  return settings;
}

void AddSettingsValues(settings_place::TValues& values, const QString& comName,
                       std::optional<int> baudIndex, int formTop, int formLeft) {
  if (!comName.isEmpty())
    values.emplace_back(QStringLiteral("ComName"), comName);
  if (baudIndex)
    values.emplace_back(QStringLiteral("BaudIndex"), QString::number(*baudIndex));
  values.emplace_back(QStringLiteral("FormTop"), QString::number(formTop));
  values.emplace_back(QStringLiteral("FormLeft"), QString::number(formLeft));
}

TSettings LoadSettings() {
  if (!settings_place::StoreIsAFileOrNothing())
    return {};
  return ReadSettings(*OpenStore());
}

bool SaveSettings(const QString& comName, std::optional<int> baudIndex, int formTop, int formLeft,
                  QString& reason) {
  settings_place::TValues values;
  AddSettingsValues(values, comName, baudIndex, formTop, formLeft);
  return settings_place::WriteValues(values, reason);
}

}  // namespace vorlane
