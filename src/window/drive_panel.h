// One drive's panel in the window: its frame, the track number and gauge, the image's name, Load
// and Unload, and the two lamps. The controls keep the names they have always had (btnLoad0,
// txtTrack0...): tools and tests find them by those names.
#pragma once

#include <QPalette>
#include <QString>

#include "bevel.h"
#include "panel_view.h"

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
  // What the file box shows: the path opened in the Open dialog next time.
  QString ShownFile() const;

  // The drive as its owner says it is: the image's path, which button takes a click, and the
  // lock. The panel keeps none of it; it is told again whenever the drive changes.
  void Show(const TPanelView& view);
  // An image went in: the gauge's top is its last track.
  void ShowGaugeMaximum(int maximum);
  // The drive was emptied: its track box, gauge and lamps show nothing of the board's last
  // visit. The gauge keeps its maximum until the next image.
  void ClearActivity();
  // Where the board last put the head of this drive.
  void ShowTrack(int track);
  void ShowEnable(const QColor& color);
  void ShowHead(const QColor& color);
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
  // The drive refuses the board's track writes: its file box says so in its text's colour and
  // with a lock at its right end, with or without an image.
  void ShowWriteProtected(bool on);

  const int DriveNumber;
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
