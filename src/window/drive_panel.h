// One drive's panel in the window: its frame, the track number and gauge, the image's name, Load
// and Unload, and the two lamps. The controls keep the names they have always had (btnLoad0,
// txtTrack0...): tools and tests find them by those names.
#pragma once

#include <QPalette>
#include <QString>

#include "bevel.h"

class QAction;
class QLineEdit;
class QPushButton;

namespace vorlane {

class TGauge;
class TLamp;

class TDrivePanel final : public TBevel {
  Q_OBJECT

 public:
  // The drives that have a panel; the board may address all sixteen.
  static constexpr int Count = 4;
  // The gauge's maximum until an image is loaded.
  static constexpr int InitialGaugeMaximum = 76;

  // The path as the panel shows it: whole up to 78 characters, else its first and last 36
  // characters around "...".
  static QString ShortenFileName(const QString& path);

  // Places itself at its drive's row of `form`.
  TDrivePanel(int drive, QWidget* form);

  int Drive() const { return DriveNumber; }
  QPushButton* LoadButton() const { return btnLoad; }
  QPushButton* UnloadButton() const { return btnUnload; }
  // No image, and none on its way in: what Load and a drop may fill.
  bool Empty() const;
  // The image's full path, for messages about it; empty when there is none.
  const QString& ImagePath() const { return Path; }
  // What the file box shows: the path opened in the Open dialog next time.
  QString ShownFile() const;

  // An image is on its way in, held back by a track write to another drive: its name shows, and
  // neither button takes a click until it is in.
  void ShowLoading(const QString& path);
  void ShowLoaded(const QString& path, int gaugeMaximum);
  // Unload was pressed: once is enough while a track write keeps the image in a little longer.
  void ShowUnloading();
  void ShowEmpty();
  // Where the board last put the head of this drive.
  void ShowTrack(int track);
  void ShowEnable(const QColor& color);
  void ShowHead(const QColor& color);
  // The drive refuses the board's track writes: its file box says so in its text's colour and
  // with a lock at its right end, with or without an image.
  void ShowWriteProtected(bool on);
  bool ShowsWriteProtected() const { return Protected; }

 signals:
  void LoadClicked(int drive);
  void UnloadClicked(int drive);
  // A right-click anywhere on the panel, or the keyboard's menu key while one of its buttons has
  // the focus: the drive's own menu, at `where` on the screen.
  void MenuAsked(int drive, const QPoint& where);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // A disabled button lets no right-click through to the panel, yet a person right-clicking a
  // grey Unload still means the drive: the buttons' context menu events are taken here first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const int DriveNumber;
  QString Path;
  bool Protected = false;
  QAction* Lock = nullptr;
  // The file box's colours as they are for a drive that takes writes.
  QPalette PlainFile;
  QPushButton* btnLoad = nullptr;
  QPushButton* btnUnload = nullptr;
  QLineEdit* txtFile = nullptr;
  QLineEdit* txtTrack = nullptr;
  TGauge* trkGraph = nullptr;
  TLamp* ledEnable = nullptr;
  TLamp* ledHead = nullptr;
};

}  // namespace vorlane
