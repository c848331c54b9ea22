#include "blank_image.h"

#include <QByteArray>
#include <QSaveFile>

#include <algorithm>

namespace vorlane {

bool WriteBlankImage(const QString& path, qint64 bytes, QString& reason) {
  // QSaveFile writes to a temporary name in the same folder, flushes it to the device at commit
  // and renames it over `path` only then; dropped without a commit, it removes its temporary.
  QSaveFile file(path);
  // Never in place: where no temporary name can be made beside it, nothing is written, rather
  // than an existing file cut short and written over.
  file.setDirectWriteFallback(false);
  // Unbuffered: each piece goes to the system as it is written, so a disk without room for the
  // last of them is seen at its write, in the system's words. A buffered piece would reach it
  // only at the commit, which puts the image in place cut short.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    reason = file.errorString();
    return false;
  }
  const QByteArray zeros(64 * 1024, '\0');
  for (qint64 left = bytes; left > 0;) {
    const qint64 piece = std::min<qint64>(left, zeros.size());
    // A disk that fills up takes part of a piece without a word; only the write after that one
    // fails with the system's reason.
    const qint64 written = file.write(zeros.constData(), piece);
    if (written <= 0) {
      reason = file.errorString();
      file.cancelWriting();
      return false;
    }
    left -= written;
  }
  if (!file.commit()) {
    reason = file.errorString();
    return false;
  }
  return true;
}

}  // namespace vorlane
