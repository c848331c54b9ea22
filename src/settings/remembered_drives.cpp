/*
 * Turns each drive's image path and protection flag into a pair of named text values, and back.
 * Saving gathers the pairs of all drives into one list for a single WriteValues call, so a refused
 * value undoes the others too. Only loading checks paths: an unacceptable one is saved as given
 * and dropped at the next load.
 */
#include "remembered_drives.h"

#include <QDir>

#include <algorithm>
#include <optional>

#include "settings_place.h"
#include "settings_values.h"

namespace vorlane {
namespace {

QString ImageName(int drive) {
  return QStringLiteral("Disk%1Image").arg(drive);
}

QString ProtectionName(int drive) {
  return QStringLiteral("Disk%1WriteProtect").arg(drive);
}

// Trims and ignores case, so " TRUE " gives true; other words give nullopt, leaving the default to
// the caller.
std::optional<bool> StoredBool(const QString& text) {
  const QString word = text.trimmed().toLower();
  if (word == u"1" || word == u"true")
    return true;
  if (word == u"0" || word == u"false")
    return false;
  return std::nullopt;
}

}  // namespace

bool IsRememberablePath(const QString& text) {
  if (text.isEmpty() || !QDir::isAbsolutePath(text))
    return false;
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control)
      return false;
  return true;
}

std::vector<TRememberedDrive> ReadRememberedDrives(const QSettings& store, int count) {
  // A negative count gives an empty list instead of wrapping to a huge size.
  std::vector<TRememberedDrive> drives(static_cast<std::size_t>(std::max(count, 0)));
  for (int drive = 0; drive < count; ++drive) {
    TRememberedDrive& remembered = drives[static_cast<std::size_t>(drive)];
    if (const auto image = settings_place::StoredText(store, ImageName(drive));
        image && IsRememberablePath(*image))
      remembered.Image = *image;
    if (const auto protection = settings_place::StoredText(store, ProtectionName(drive)))
      remembered.WriteProtected = StoredBool(*protection).value_or(false);
  }
  return drives;
}

void AddDriveValues(settings_place::TValues& values, const std::vector<TRememberedDrive>& drives) {
  // Values of drives beyond the list are left as stored: saving two drives doesn't touch
  // Disk2Image.
  for (std::size_t drive = 0; drive < drives.size(); ++drive) {
    const TRememberedDrive& remembered = drives[drive];
    const int number = static_cast<int>(drive);
    // nullopt has WriteValues remove the name, so an emptied drive doesn't get its old image back.
    values.emplace_back(ImageName(number), remembered.Image.isEmpty()
                                               ? std::nullopt
                                               : std::optional<QString>(remembered.Image));
    values.emplace_back(ProtectionName(number),
                        remembered.WriteProtected ? QStringLiteral("1") : QStringLiteral("0"));
  }
}

std::vector<TRememberedDrive> LoadRememberedDrives(int count) {
  // Asked before OpenStore, since opening already reads the files.
  if (!settings_place::StoreIsAFileOrNothing())
    return std::vector<TRememberedDrive>(static_cast<std::size_t>(std::max(count, 0)));
  return ReadRememberedDrives(*settings_place::OpenStore(), count);
}

bool SaveRememberedDrives(const std::vector<TRememberedDrive>& drives, QString& reason) {
  settings_place::TValues values;
  AddDriveValues(values, drives);
  return settings_place::WriteValues(values, reason);
}

}  // namespace vorlane
