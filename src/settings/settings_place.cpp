#include "settings_place.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#define STORE_IS_A_FILE
// The file as it was before a write, to put back should the write land only in part.
struct TOldFile {
  bool Existed = false;
  QByteArray Bytes;
};

std::optional<TOldFile> ReadOldFile(const QString& path) {
  QFile file(path);
  if (!file.exists())
    return TOldFile{};
  // A file far larger than the values is no settings file worth keeping byte for byte.
  constexpr qint64 Largest = 1 << 20;
  if (file.size() > Largest || !file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return TOldFile{true, file.readAll()};
}

// Whether the file holds every value as written, read from the file itself: QSettings keeps
// what it wrote and reads a file again only once its size or time changed, so the file is given
// a time of its own first.
bool LandedWhole(const QString& path, const TValues& values) {
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
      return false;
    const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
    if (!file.setFileTime(written.addSecs(-1), QFileDevice::FileModificationTime))
      return false;
  }
  const std::unique_ptr<QSettings> store = OpenStore();
  for (const auto& [name, text] : values)
    if (StoredText(*store, name) != text)
      return false;
  return true;
}

// Puts the old file back whole, or, when there was none, takes the part away, so the next start
// reads what the last close wrote (or the defaults), not half of this one.
void PutBack(const QString& path, const TOldFile& old) {
  if (!old.Existed) {
    QFile::remove(path);
    return;
  }
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  // Unbuffered, so a short write is seen here: a commit puts the file in place even when the
  // flush it makes first wrote only part of it.
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
      file.write(old.Bytes) == old.Bytes.size())
    file.commit();
  else
    file.cancelWriting();
}
#endif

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
#ifdef STORE_IS_A_FILE
  const std::optional<TOldFile> old = ReadOldFile(store->fileName());
#endif
  store->sync();
  if (store->status() == QSettings::AccessError)
    return fail(SetDataFailure(values.front().first));
#ifdef STORE_IS_A_FILE
  // A full disk takes part of a write without a word, and QSettings puts what it got in place of
  // the old file as if it were whole: such a file is taken back.
  if (!LandedWhole(store->fileName(), values)) {
    if (old)
      PutBack(store->fileName(), *old);
    return fail(SetDataFailure(values.front().first));
  }
#endif
  return true;
}

}  // namespace vorlane::settings_place
