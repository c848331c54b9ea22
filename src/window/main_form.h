// The server's one window: it lays out the port chooser, the four drive panels and the foot,
// hands the server's events to the part they are for (the port's news to the chooser, the
// drives' to their actions, the board's activity to the panels) and runs the window's own life:
// its start from what it remembers, its fixed size, drops onto a panel, and the close. The
// program hands it the server's parts (its timing and clock, how ports are opened, which names
// the port list probes).
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "activity.h"
#include "dialogs.h"
#include "drive_actions.h"
#include "drive_mounts.h"
#include "drive_panel.h"
#include "drive_server.h"
#include "news_boxes.h"
#include "port_chooser.h"
#include "server_host.h"

namespace vorlane {

class TOnDiskLine;
class TStatusLine;

// What the window's server is made of; the program chooses each. Without an opener no port
// opens, and without candidates the port list offers only what is typed in.
struct TServerParts {
  TServerTiming Timing;
  TPortOpener Opener;
  TPortCandidates PortCandidates;
};

class TMainForm : public QWidget, public IActivityDisplay, public IServerEvents {
  Q_OBJECT

 public:
  static constexpr int PanelCount = TDrivePanel::Count;
  // The size the window keeps, frame included where the window system draws one.
  static constexpr int FormWidth = 512;
  static constexpr int FormHeight = 575;

  // Builds the controls and runs FormCreate: the saved port is open when this returns. The
  // dialogs must outlive the window.
  TMainForm(IFormDialogs& dialogs, TServerParts parts, QWidget* parent = nullptr);
  ~TMainForm() override;

  // What the poll cycle reports for every "READ" and "STAT", once the server's activity model
  // has it: the panels show the model (the lamps of the drive the board addressed, if it has a
  // panel and an image, lit, all others grey).
  void UpdateIndicators(int drive, int head, int track) override;

  // The server the window runs, and what its drives hold, for tools and tests that reach past
  // the controls.
  TDriveServer& Server() { return Host.Server(); }
  const TDriveServer& Server() const { return Host.Server(); }
  // The owner of the line: the one view of the port the window shows.
  TLineOwner& Line() { return Host.Line(); }
  const TLineOwner& Line() const { return Host.Line(); }
  TDriveMounts& DriveMounts() { return Mounts; }
  const TDriveTable& DriveTable() const { return Host.Server().Table(); }
  // The host's tick (Timer1), for tests that move the server's clock.
  void Tick() { Host.Tick(); }
  // The port as chosen or saved; it stays when opening it fails.
  QString PortName() const { return Chooser->PortName(); }

  // A lost port gets one error box, and the port's name stays shown while it is retried.
  void PortLost(const std::string&, const std::string& reason, bool reopening) override {
    Chooser->PortLost(reason, reopening);
  }
  void PortBack(const std::string&) override { Chooser->PortBack(); }
  void PortWaiting(const std::string&, const TPortFailure&) override { ShowStatus(); }
  // The operator's pick did not open, at once or, for a line that connects, before it was ever
  // open: the port box, as for any failed choice (but at start-up).
  void PortFailed(const std::string& name, const TPortFailure& failure) override {
    Chooser->PortFailed(name, failure);
  }
  // An image deleted or replaced while loaded: said once for that drive, in a box.
  void ImageGone(int drive) override { Actions->ImageGone(drive); }
  // Tracks the board was told are written did not reach the device: said each time, in a box.
  void FlushFailed(int drive, const std::string& reason) override {
    Actions->FlushFailed(drive, reason);
  }

  void FormCreate();
  void FormClose();
  // A close the operator did not ask for (a shutdown's SIGTERM, Ctrl+C): it runs as the
  // operator's would, but nobody is there to click a box, so a failure goes to standard error.
  void CloseOnSignal();
  void FormResize();
  // Runs for the port list and the speed list alike: every change reopens the port.
  void ComPortsChange() { Chooser->ComPortsChange(); }
  void btnLoadClick(int drive) { Actions->Load(drive); }
  void btnUnloadClick(int drive) { Actions->Unload(drive); }
  void GetAvailableComPorts() { Chooser->GetAvailableComPorts(); }

  // What the drives' own menus and actions do, for tools that reach past the controls.
  void ShowDriveMenu(int drive, const QPoint& where) { Actions->ShowMenu(drive, where); }
  void SetWriteProtect(int drive, bool on) { Actions->SetWriteProtect(drive, on); }
  bool WriteProtected(int drive) const { return Actions->WriteProtected(drive); }

 signals:
  // The close sequence has run: images and port closed, settings written.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  // The foot says where the port stands, and what the images loaded hold that is not served.
  void ShowStatus();
  // The server's own answer times, for the foot's tooltip: what the board waits beyond them is
  // the line's.
  QString AnswerTimesDetail() const;
  void GreyAllLamps();
  // The foot's status line as large as the window's inside lets it be.
  void PlaceStatusLine();
  static constexpr int StatusTop = 506;

  IFormDialogs& Dialogs;
  // Until the chooser takes them.
  TPortCandidates PortCandidates;
  TServerHost Host;
  // What each drive holds; Load, Unload and a drop change it through here alone.
  TDriveMounts Mounts;
  TNewsBoxes News;
  // A close asked for while a track write awaited its block, carried out once "WSTA" is out.
  bool CloseWaiting = false;
  bool ClosingOnSignal = false;
  std::array<TDrivePanel*, PanelCount> Panels{};
  TStatusLine* lblStatus = nullptr;
  TOnDiskLine* lblOnDisk = nullptr;
  // The window's parts, made with their controls, and gone before the server they listen to.
  std::unique_ptr<TPortChooser> Chooser;
  std::unique_ptr<TDriveActions> Actions;
};

}  // namespace vorlane
