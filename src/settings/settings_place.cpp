#include "settings_place.h"

#include <QFileInfo>
#include <QVariant>

namespace vorlane::settings_place {
namespace {

constexpr auto SectionName = "Vorlane_Server";

QString CreateKeyFailure() {
  return QStringLiteral("Failed to create key %1").arg(QString::fromLatin1(SectionName));
}

QString SetDataFailure(const QString& name) {
  return QStringLiteral("Failed to set data for '%1'").arg(name);
}

}  // namespace

bool StoreIsAFileOrNothing() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  // The registry and the preferences daemon: no file of ours to read.
  return true;
#else
  // Opening the store reads two files: the section's own, and the organisation's beside its
  // folder (Kestrova.conf, a fallback read before fallbacks can be turned off). Where they lie,
  // wherever Qt's place was moved to, is learnt from a store of a name nobody keeps a file for,
  // which therefore reads nothing.
  const QSettings place(QSettings::NativeFormat, QSettings::UserScope,
                        QStringLiteral("Kestrova/.vorlane-place"));
  const QString folder = QFileInfo(place.fileName()).absolutePath();
  auto fileOrNothing = [](const QString& path) {
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
  };
  return fileOrNothing(folder + QStringLiteral("/Vorlane_Server.conf")) &&
         fileOrNothing(folder + QStringLiteral(".conf"));
#endif
}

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

bool WriteValues(const TValues& values, QString& reason) {
  auto fail = [&reason](const QString& why) {
    reason = why;
    return false;
  };
  if (values.empty())
    return true;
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
  // What each value was, to put back: the registry takes each value at once, and a write that
  // stops half way must leave the values of one close, not a new port beside the old drives.
  TValues before;
  before.reserve(values.size());
  for (const auto& [name, text] : values) {
    before.emplace_back(name, StoredText(*store, name));
    // Values are written as QString, never as int, so that the registry gets REG_SZ and the INI
    // file a plain text value, both read the same way as a value typed by hand.
    if (text)
      store->setValue(name, *text);
    else
      store->remove(name);
    // A refused value shows here, by name.
    if (store->status() == QSettings::AccessError) {
      for (const auto& [was, oldText] : before)
        if (oldText)
          store->setValue(was, *oldText);
        else
          store->remove(was);
      return fail(SetDataFailure(name));
    }
  }
  // A file store commits all values in one write; when that fails none of them landed, and the
  // first one is named.
  store->sync();
  if (store->status() == QSettings::AccessError)
    return fail(SetDataFailure(values.front().first));
  return true;
}

}  // namespace vorlane::settings_place
