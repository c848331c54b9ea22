#include "drive_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include "blank_image.h"
#include "dialog_folder.h"
#include "image_file.h"
#include "image_size_note.h"

namespace vorlane {

namespace {

// A file marked read-only: no write permission at all (on Windows, its read-only attribute).
// The mode's bits, not whether this user could write anyway (root can).
bool MarkedReadOnly(const QString& path) {
  const QFileInfo info(path);
  constexpr QFile::Permissions Writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  return info.isFile() && !(info.permissions() & Writable);
}

// A file that opens for reading alone.
bool ReadableOnly(const QString& path) {
  std::string reason;
  return TImageFile::Open(QFile::encodeName(path).toStdString(), reason, TImageAccess::ReadOnly) !=
         nullptr;
}

}  // namespace

std::unique_ptr<TImageFile> TDriveActions::OpenForDrive(const QString& path, bool writeProtected,
                                                        std::string& reason) {
  return TImageFile::Open(QFile::encodeName(path).toStdString(), reason,
                          writeProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
}

TDriveActions::TDriveActions(QWidget& form, IFormDialogs& dialogs, TNewsBoxes& news,
                             TDriveServer& server, TDriveMounts& mounts,
                             const std::array<TDrivePanel*, Count>& panels)
    : Form(form), Dialogs(dialogs), News(news), Server(server), Mounts(mounts), Panels(panels) {
  Listeners = {Mounts.Listen([this](const TMountChange& change) { Changed(change); }),
               // A change waiting for a track write is on its way in: the panel says so.
               Mounts.ListenAsked([this](int drive) {
                 if (drive >= 0 && drive < Count)
                   Show(drive);
               })};
  for (TDrivePanel* panel : Panels) {
    connect(panel, &TDrivePanel::LoadClicked, this, &TDriveActions::Load);
    connect(panel, &TDrivePanel::UnloadClicked, this, &TDriveActions::Unload);
    connect(panel, &TDrivePanel::MenuAsked, this, &TDriveActions::ShowMenu);
  }
}

TDriveActions::~TDriveActions() {
  for (const int listener : Listeners)
    Mounts.Unlisten(listener);
}

TPanelView TDriveActions::View(int drive) const {
  return PanelView(Mounts.Holding(drive), Mounts.Changing(drive), Mounts.Next(drive),
                   NextProtect.at(drive));
}

void TDriveActions::Show(int drive) {
  Panels[drive]->Show(View(drive));
}

void TDriveActions::Changed(const TMountChange& change) {
  const int drive = change.Drive;
  if (drive < 0 || drive >= Count)
    return;
  if (change.Now) {
    Panels[drive]->ShowGaugeMaximum(Server.Table().MaxTrack(drive));
    LastImage[drive] = QString::fromStdString(change.Now->Shown);
    // Another image is another disk; the same one with another protection keeps its news.
    if (!change.Before || change.Before->Id != change.Now->Id)
      WriteFailures[drive].clear();
    // Loaded as it is, whatever its size; what the board cannot have of it is said once.
    const std::optional<std::string> note = ImageSizeNote(Server.Table().ImageSize(drive));
    ImageNotes[drive] = note ? QString::fromStdString(*note) : QString();
    StartNotes[drive].clear();
    NotReturned[drive].clear();
  } else {
    if (change.Before)
      NextProtect[drive] = change.Before->WriteProtected;
    Panels[drive]->ClearActivity();
    ImageNotes[drive].clear();
    WriteFailures[drive].clear();
  }
  Show(drive);
  emit NotesChanged();
}

QString TDriveActions::FolderFor(int drive) const {
  return DialogFolder(LastImage.at(drive), LastChosen);
}

void TDriveActions::Load(int drive) {
  if (!Takes(drive))
    return;
  const std::optional<QString> path = Dialogs.OpenFile(
      &Form, {QStringLiteral("Open"),
              {QStringLiteral("Disk Image Files (*.dsk)"), QStringLiteral("All Files (*)")},
              QStringLiteral("dsk"),
              Panels[drive]->ShownFile(),
              FolderFor(drive)});
  if (path && !Closed)
    LoadImage(drive, *path);
}

void TDriveActions::LoadImage(int drive, const QString& chosen) {
  // Shown, said and remembered as the system writes paths (C:\disks\a.dsk on Windows).
  const QString path = QDir::toNativeSeparators(chosen);
  // A drop or a second Load while an image is on its way in waits for nothing: the drive is
  // taken.
  if (!Takes(drive))
    return;
  LastChosen = path;
  bool protect = NextProtect[drive];
  std::string reason;
  std::unique_ptr<TImageFile> image = OpenForDrive(path, protect, reason);
  // Served for writing, a read-only file would refuse every track the board writes; served
  // write-protected, the board sees a protected disk, as the operator meant. Read-only by its
  // mode, or a file this user may only read (another's, or on a read-only medium). One another
  // server serves write-protected opens for reading alone too, but is not read-only: who holds
  // it is said instead.
  if (!image && !protect && !TImageFile::RefusedAsLocked(reason) &&
      (MarkedReadOnly(path) || ReadableOnly(path))) {
    const bool yes = Dialogs.Ask(&Form, {QCoreApplication::applicationName(),
                                         QStringLiteral("The file is read-only: load it "
                                                        "write-protected?"),
                                         path});
    // The question's loop served the board, and a drop may have filled the drive meanwhile.
    if (!yes || Closed || !Takes(drive))
      return;
    protect = true;
    image = OpenForDrive(path, protect, reason);
  }
  if (!image) {
    News.ShowFailure(QStringLiteral("Cannot open file ") + path,
                     QString::fromStdString(reason) + ".");
    return;
  }
  MountInto(drive, std::move(image), path, protect, TMountOrigin::Window);
}

void TDriveActions::MountInto(int drive, std::unique_ptr<TImageFile> image, const QString& path,
                              bool writeProtected, TMountOrigin origin) {
  // In at once, or once a track write under way has had its answer; meanwhile the panel shows
  // what is on its way in, and the drive's protection as it is served.
  Mounts.Change(drive, std::move(image),
                {path.toStdString(), std::nullopt, writeProtected, origin, {}});
}

void TDriveActions::Unload(int drive) {
  if (!Mounts.Holding(drive) || Mounts.Changing(drive))
    return;
  TMountedImage by;
  by.Origin = TMountOrigin::Window;
  Mounts.Change(drive, nullptr, by);
}

void TDriveActions::NewBlankImage(int drive) {
  // Made only for a drive that takes it: none with an image, or with one on its way in.
  if (!Takes(drive))
    return;
  QStringList filters;
  for (const int tracks : BlankImageTracks)
    filters << QStringLiteral("%1-track disk image, %2 bytes (*.dsk)")
                   .arg(QLocale().toString(tracks), QLocale().toString(BlankImageBytes(tracks)));
  // The 77-track disk is the board's usual one.
  const std::optional<TSaveAnswer> answer = Dialogs.SaveFile(
      &Form,
      {QStringLiteral("New blank image"), filters, 1, QStringLiteral("dsk"), {}, FolderFor(drive)});
  if (!answer || answer->Filter < 0 || answer->Filter >= static_cast<int>(BlankImageTracks.size()))
    return;
  // The dialog's loop served the board, and a drop may have filled the drive meanwhile.
  if (Closed || !Takes(drive))
    return;
  const QString path = QDir::toNativeSeparators(answer->Path);
  const QString failure = QStringLiteral("Cannot make the image ") + path;
  // A file some drive holds, here or in another server, is not replaced under it: its tracks
  // would go to a file nobody can open again.
  if (QFileInfo::exists(path)) {
    std::string reason;
    if (const auto existing = OpenForDrive(path, true, reason)) {
      const std::vector<int> holders = Mounts.DrivesHolding(existing->Identity());
      if (!holders.empty()) {
        News.ShowFailure(
            failure,
            QStringLiteral("Disk %1 holds that file; unload it first.").arg(holders.front()));
        return;
      }
    } else if (TImageFile::RefusedAsLocked(reason)) {
      News.ShowFailure(failure,
                       QStringLiteral("The file is %1, which serves it; it is not replaced.")
                           .arg(QString::fromStdString(reason)));
      return;
    }
  }
  QString reason;
  if (!WriteBlankImage(path, BlankImageBytes(BlankImageTracks[answer->Filter]), reason)) {
    News.ShowFailure(failure, reason + ".");
    return;
  }
  LoadImage(drive, path);
}

void TDriveActions::SetWriteProtect(int drive, bool on) {
  if (Mounts.Changing(drive) || WriteProtected(drive) == on)
    return;
  const std::optional<TMountedImage>& held = Mounts.Holding(drive);
  if (!held) {
    NextProtect[drive] = on;
    Show(drive);
    return;
  }
  const QString path = QString::fromStdString(held->Shown);
  std::string reason;
  std::unique_ptr<TImageFile> image = OpenForDrive(path, on, reason);
  if (!image) {
    QString detail = QString::fromStdString(reason) + ".";
    if (!on && MarkedReadOnly(path))
      detail += QStringLiteral(" The file is read-only, so the drive stays write-protected.");
    News.ShowFailure(QStringLiteral("Cannot open file ") + path, detail);
    return;
  }
  // Another file under the old name is not what the drive holds.
  if (image->Identity() != held->Id) {
    News.ShowFailure(QStringLiteral("Disk %1 keeps its protection: its image file %2 was deleted "
                                    "or replaced while loaded")
                         .arg(drive)
                         .arg(path),
                     QStringLiteral("Unload it and load the file again."));
    return;
  }
  MountInto(drive, std::move(image), path, on, TMountOrigin::Window);
}

void TDriveActions::ShowImageFolder(int drive) {
  const std::optional<TMountedImage>& held = Mounts.Holding(drive);
  if (!held)
    return;
  // Said as the image's path is (C:\disks on Windows); QFileInfo gives forward slashes.
  const QString folder =
      QDir::toNativeSeparators(QFileInfo(QString::fromStdString(held->Shown)).absolutePath());
  if (!Dialogs.ShowFolder(folder))
    News.ShowFailure(QStringLiteral("Cannot show the folder ") + folder,
                     QStringLiteral("The desktop offers no file manager to show it in."));
}

std::optional<QString> TDriveActions::DroppedImage(const QMimeData* data) {
  // One local file: a drive takes one image.
  if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
    return std::nullopt;
  return data->urls()[0].toLocalFile();
}

int TDriveActions::EmptyDriveAt(const QPoint& at) const {
  for (int drive = 0; drive < Count; ++drive)
    if (Panels[drive]->geometry().contains(at) && Takes(drive))
      return drive;
  return -1;
}

void TDriveActions::Drop(int drive, const QString& path) {
  QMetaObject::invokeMethod(
      this,
      [this, drive, path] {
        if (!Closed)
          LoadImage(drive, path);
      },
      Qt::QueuedConnection);
}

}  // namespace vorlane
