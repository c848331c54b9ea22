/*
 * Tries each remembered image's folder in turn and falls back to one of the user's own.
 */
#include "dialog_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vorlane {

QString DialogFolder(const QString& driveImage, const QString& lastChosen) {
  for (const QString& image : {driveImage, lastChosen}) {
    if (image.isEmpty() || !QDir::isAbsolutePath(image))
      continue;
    // Only the folder has to exist: with /disks/a.dsk deleted, /disks is still offered.
    const QFileInfo folder(QFileInfo(image).absolutePath());
    if (folder.isDir())
      return QDir::toNativeSeparators(folder.absoluteFilePath());
  }
  return UsersFolder();
}

QString UsersFolder() {
#ifdef Q_OS_WIN
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The system may name a folder that does not exist.
  if (!documents.isEmpty() && QFileInfo(documents).isDir())
    return QDir::toNativeSeparators(documents);
#endif
  return QDir::toNativeSeparators(QDir::homePath());
}

}  // namespace vorlane
