// What the drive actions remember and say of the drives: the images they held at the last close
// and what came of them at the start, and the server's news of a drive, in a box and in the
// foot's notes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "drive_actions.h"

namespace vorlane {

// Takes each drive's remembered protection first, then tries its image; a drive whose image fails
// keeps a foot note, and the loop goes on to the next.
void TDriveActions::LoadRemembered(const std::vector<TRememberedDrive>& drives) {
  // Bounded by both sizes: a shorter list leaves the remaining drives as they are, and entries
  // past the last panel are ignored.
  for (int drive = 0; drive < Count && drive < static_cast<int>(drives.size()); ++drive) {
    const TRememberedDrive& was = drives[static_cast<std::size_t>(drive)];
    // Set before Show, since an empty drive's panel shows this protection, and kept even when no
    // image was remembered.
    NextProtect[drive] = was.WriteProtected;
    Show(drive);
    if (was.Image.isEmpty())
      continue;
    const QString path = QDir::toNativeSeparators(was.Image);
    // Recorded before the open is tried, so the file dialogs start in this folder even when the
    // image does not come back.
    LastImage[drive] = LastChosen = path;
    // No box at start-up: the foot says which image did not come back, and why.
    std::string reason;
    std::unique_ptr<TImageFile> image = OpenForDrive(path, was.WriteProtected, reason);
    const QString name = QFileInfo(path).fileName();
    if (!image) {
      // Remembered returns this path while the drive stays empty, so one failed start does not
      // lose it.
      NotReturned[drive] = was.Image;
      // The file's existence is looked up only after the failed open, to choose the wording. Name
      // and reason go into one arg call, so a "%3" inside a file name is not taken for a
      // placeholder.
      StartNotes[drive] =
          QFileInfo::exists(path)
              ? QStringLiteral("Disk %1: %2 cannot be opened (%3); not loaded")
                    .arg(drive)
                    .arg(name, QString::fromStdString(reason))
              : QStringLiteral("Disk %1: %2 is gone; not loaded").arg(drive).arg(name);
      continue;
    }
    MountInto(drive, std::move(image), path, was.WriteProtected, TMountOrigin::Remembered);
  }
  emit NotesChanged();
}

// The position in the list is the drive number, as LoadRemembered reads it, so empty drives get an
// entry too.
std::vector<TRememberedDrive> TDriveActions::Remembered() const {
  std::vector<TRememberedDrive> drives(Count);
  for (int drive = 0; drive < Count; ++drive) {
    // Stored as an absolute path, so that it does not depend on the working directory of the next
    // start.
    if (const std::optional<TMountedImage>& held = Mounts.Holding(drive))
      drives[drive].Image = QDir::toNativeSeparators(
          QFileInfo(QString::fromStdString(held->Shown)).absoluteFilePath());
    else
      drives[drive].Image = NotReturned[drive];
    drives[drive].WriteProtected = WriteProtected(drive);
  }
  return drives;
}

void TDriveActions::OnExchange(const TExchange& exchange) {
  // A file deleted or replaced has news of its own (ImageGone).
  if ((exchange.Outcome != TOutcome::ShortWrite && exchange.Outcome != TOutcome::NotOnDevice) ||
      exchange.Drive < 0 || exchange.Drive >= Count)
    return;
  const int drive = exchange.Drive;
  // Never left empty, because an empty WriteFailures entry means that no write has failed.
  const QString why = exchange.Detail.empty() ? QStringLiteral("the system took no more")
                                              : QString::fromStdString(exchange.Detail);
  // Read before the store below, which would make every failure look like a repeat. Later failures
  // still update the reason in the foot but show no further box.
  const bool first = WriteFailures[drive].isEmpty();
  WriteFailures[drive] = why;
  emit NotesChanged();
  if (!first)
    return;
  News.ShowSoon({QMessageBox::Warning, QCoreApplication::applicationName(),
                 QStringLiteral("A track the board wrote to Disk %1 could not be stored: the "
                                "board was told so (status 3), and the track on the disk is as "
                                "it was.")
                     .arg(drive),
                 why + QStringLiteral(". The window's foot says so until the drive is unloaded.")},
                false);
}

void TDriveActions::ImageGone(int drive) {
  const std::optional<TMountedImage>& held = Mounts.Holding(drive);
  const QString where =
      drive < Count && held ? QString::fromStdString(held->Shown) : QString::number(drive);
  News.ShowSoon({QMessageBox::Warning,
                 QCoreApplication::applicationName(),
                 QStringLiteral("The image file %1 of Disk %2 was deleted or replaced while "
                                "loaded. Track writes to it are refused; Unload it and load the "
                                "file again.")
                     .arg(where)
                     .arg(drive),
                 {}},
                false);
}

void TDriveActions::FlushFailed(int drive, const std::string& reason) {
  // Kept when the close has begun: the close itself flushes, and this is its last word.
  News.ShowSoon({QMessageBox::Critical, QCoreApplication::applicationName(),
                 QStringLiteral("The tracks written to Disk %1 may not be on the disk: the system "
                                "could not store them.")
                     .arg(drive),
                 QString::fromStdString(reason) + "."},
                true);
}

// Built anew from the stored notes at each call; a drive can give up to three lines: start, image
// size, write failure.
QStringList TDriveActions::Notes() const {
  QStringList lines;
  for (int drive = 0; drive < Count; ++drive) {
    // Start notes are stored without their full stop: "Disk 1: a.img is gone; not loaded" gets it
    // here.
    if (!StartNotes[drive].isEmpty())
      lines << StartNotes[drive] + QStringLiteral(".");
    if (!ImageNotes[drive].isEmpty())
      lines << QStringLiteral("Disk %1: %2.").arg(drive).arg(ImageNotes[drive]);
    if (!WriteFailures[drive].isEmpty())
      lines << QStringLiteral("Disk %1: a track write failed (%2); the board got status 3.")
                   .arg(drive)
                   .arg(WriteFailures[drive]);
  }
  return lines;
}

}  // namespace vorlane
