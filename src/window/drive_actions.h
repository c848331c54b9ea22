// What the operator does with the drives that have a panel: Load (with the question a read-only
// file gets), Unload, a file dropped on a panel, the drive's own menu, a new blank image, write
// protection and the image's folder. Every change goes through TDriveMounts and every fact about a
// drive is read from it (what it holds and with what protection, what is on its way in), so a
// panel shows what its drive is, whoever changed it. The window's own are only what no drive
// holds: the protection an empty drive's next image gets, where the file dialogs start, and the
// foot's notes about each drive.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs.h"
#include "drive_mounts.h"
#include "drive_panel.h"
#include "drive_server.h"
#include "exchange.h"
#include "news_boxes.h"
#include "panel_view.h"
#include "remembered_drives.h"

class QMimeData;

namespace vorlane {

class TDriveActions final : public QObject {
  Q_OBJECT

 public:
  static constexpr int Count = TDrivePanel::Count;

  // `form` owns the panels and is the dialogs' parent; all outlive this.
  TDriveActions(QWidget& form, IFormDialogs& dialogs, TNewsBoxes& news, TDriveServer& server,
                TDriveMounts& mounts, const std::array<TDrivePanel*, Count>& panels);
  ~TDriveActions() override;

  // The Open dialog, then the image chosen, into an empty drive.
  void Load(int drive);
  // Pressed once is enough: the image may have to stay in for a track write still under way.
  void Unload(int drive);
  // What Load does once it has a path: mount, or the error box. A file marked read-only, chosen
  // for a drive that takes writes, is offered write-protected.
  void LoadImage(int drive, const QString& chosen);
  // The drive's own menu, at `where` on the screen: Load and Unload as the buttons, a new blank
  // image, the drive's write protection and the image's folder.
  void ShowMenu(int drive, const QPoint& where);
  // Asks where and how large, makes the image whole and loads it into the empty drive.
  void NewBlankImage(int drive);
  // Protects the drive from the board's track writes, or lets them in again. A loaded image is
  // opened anew for the new access and takes the old one's place once no write is under way; a
  // file that cannot be opened so keeps the drive as it was and says why.
  void SetWriteProtect(int drive, bool on);
  // As the panel's lock shows it: what the drive is served with, or for an empty drive what its
  // next image gets (the image on its way in, if one is).
  bool WriteProtected(int drive) const { return View(drive).WriteProtected; }
  void ShowImageFolder(int drive);

  // A drop: one local file, or nothing.
  static std::optional<QString> DroppedImage(const QMimeData* data);
  // The drive whose panel is at `at` (in the form) and takes an image, or -1.
  int EmptyDriveAt(const QPoint& at) const;
  // As Load would, once the desktop's drag is over: a failure shows the same box.
  void Drop(int drive, const QString& path);

  // What each drive held when the window was last closed, loaded again where it still opens;
  // what does not is said in the foot, with no box.
  void LoadRemembered(const std::vector<TRememberedDrive>& drives);
  // What to remember at the close: each drive's image (or the one remembered but not back yet)
  // and its protection.
  std::vector<TRememberedDrive> Remembered() const;
  // The close has begun: no dialog's or menu's answer changes a drive after this.
  void Closing() { Closed = true; }

  // The server's news of the drives.
  void OnExchange(const TExchange& exchange);
  void ImageGone(int drive);
  void FlushFailed(int drive, const std::string& reason);
  // The foot's lines about the drives, in drive order.
  QStringList Notes() const;

 signals:
  void NotesChanged();

 private:
  TPanelView View(int drive) const;
  // No image, and none on its way in: what Load, a drop and a blank image may fill.
  bool Takes(int drive) const { return View(drive).LoadEnabled; }
  // The panel shows its drive as the mounts have it.
  void Show(int drive);
  void Changed(const TMountChange& change);
  void MountInto(int drive, std::unique_ptr<TImageFile> image, const QString& path,
                 bool writeProtected, TMountOrigin origin);
  // The image open for the drive's protection, or null with the system's reason.
  static std::unique_ptr<TImageFile> OpenForDrive(const QString& path, bool writeProtected,
                                                  std::string& reason);
  QString FolderFor(int drive) const;

  QWidget& Form;
  IFormDialogs& Dialogs;
  TNewsBoxes& News;
  TDriveServer& Server;
  TDriveMounts& Mounts;
  const std::array<TDrivePanel*, Count> Panels;
  std::array<int, 2> Listeners{};
  bool Closed = false;
  // Per drive, while it is empty, the protection its next image is opened with; an emptied drive
  // keeps the protection its image had.
  std::array<bool, Count> NextProtect{};
  // Per drive, the image it last held (or was to get back at the start), whose folder its file
  // dialogs start in; and the last image chosen for any drive.
  std::array<QString, Count> LastImage;
  QString LastChosen;
  // Per drive, what its image's size means for the board, when that is worth saying.
  std::array<QString, Count> ImageNotes;
  // Per drive, why the image it held at the last close is not loaded, until it loads one.
  std::array<QString, Count> StartNotes;
  // Per drive, that image, still remembered at the close (a medium missing at one start may be
  // back at the next) until the drive loads another.
  std::array<QString, Count> NotReturned;
  // Per drive, that a track write to its image failed (status 3), and why, until it is
  // unloaded: said in the foot, and once in a box.
  std::array<QString, Count> WriteFailures;
};

}  // namespace vorlane
