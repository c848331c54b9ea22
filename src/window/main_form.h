// The server's one window: the port and speed lists, the four drive panels and the 10 ms tick
// that runs the poll cycle. Its handlers only move values between the controls and the layers
// below: the drive table, the port control and the settings store.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "activity.h"
#include "dialogs.h"
#include "drive_server.h"
#include "port_names.h"
#include "server_host.h"

class QComboBox;
class QMimeData;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vorlane {

class TGauge;
class TLamp;
class TPortBox;

class TMainForm : public QWidget, public IActivityDisplay, public IServerEvents {
  Q_OBJECT

 public:
  // The drives that have a panel; the board may address all sixteen.
  static constexpr int PanelCount = 4;
  // The size the window keeps, frame included where the window system draws one.
  static constexpr int FormWidth = 512;
  static constexpr int FormHeight = 575;
  // Each gauge's maximum until an image is loaded into its drive.
  static constexpr int InitialGaugeMaximum = 76;

  // Where the port list's names come from: the system's serial ports, or a test's own list.
  using TPortCandidates = std::function<QStringList()>;

  // Builds the controls and runs FormCreate: the saved port is open and the tick running when
  // this returns. The dialogs must outlive the window.
  explicit TMainForm(IFormDialogs& dialogs, QWidget* parent = nullptr,
                     TPortCandidates portCandidates = CandidatePortNames);
  ~TMainForm() override;

  // What the poll cycle reports for every "READ" and "STAT": lights the lamps of the drive the
  // board addressed, if it has a panel and an image, and greys all others.
  void UpdateIndicators(int drive, int head, int track) override;

  // The path as a drive panel shows it: whole up to 78 characters, else its first and last 36
  // characters around "...".
  static QString ShortenFileName(const QString& path);

  // Where a window saved at (left, top) opens: there, if some screen shows enough of it to be
  // dragged; else on the primary screen, as near to that place as fits.
  static QPoint OnSomeScreen(std::int64_t left, std::int64_t top);

  // The server the window runs, for tools and tests that reach past the controls.
  TDriveServer& Server() { return Host.Server(); }
  const TDriveTable& DriveTable() const { return Host.Server().Table(); }
  // The port as chosen or saved; it stays when opening it fails.
  const QString& PortName() const { return ComName; }

  // A lost port gets one error box, and the port's name stays shown while it is retried.
  void PortLost(const std::string& name, const std::string& reason, bool reopening) override;
  void PortBack(const std::string& name) override;
  // An image deleted or replaced while loaded: said once for that drive, in a box.
  void ImageGone(int drive) override;
  // Tracks the board was told are written did not reach the device: said each time, in a box.
  void FlushFailed(int drive, const std::string& reason) override;

  void FormCreate();
  void FormClose();
  // A close the operator did not ask for (a shutdown's SIGTERM, Ctrl+C): it runs as the
  // operator's would, but nobody is there to click a box, so a failure goes to standard error.
  void CloseOnSignal();
  void FormResize();
  // The 10 ms poll tick: shows a pending port error, then runs the server's tick. It runs only
  // while there is something to do (a pending error, a partial frame, a block under way, a lost
  // port to retry); the board's frames are answered the moment they arrive, between ticks.
  void Timer1Timer();
  // Runs for the port list and the speed list alike: every change reopens the port.
  void ComPortsChange();
  // Each serves all four panels' buttons and finds its drive from the button that sent it.
  void btnLoadClick();
  void btnUnloadClick();
  void GetAvailableComPorts();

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
  void CreatePanel(int drive);
  void SetTabOrder();
  // Whether a failed open is worth a box: not while the saved port is tried at start-up, since
  // it may simply be gone since the last run.
  enum class TOpenFailure { Report, Quiet };
  // Opens the port chosen in the lists; a failure clears the port list's selection.
  void OpenChosenPort(TOpenFailure failure);
  // Fills the port list with the ports present now, keeping the one in use chosen.
  void RescanPorts();
  // Selects the port in use in the list, adding it when the scan did not find it.
  void ShowPortInUse();
  // What Load does once it has a path: mount, or the error box.
  void LoadImage(int drive, const QString& path);
  // The drive whose panel is at `at` and has no image, or -1.
  int EmptyPanelAt(const QPoint& at) const;
  static std::optional<QString> DroppedImage(const QMimeData* data);
  void StartTicks();
  // The Unload and close that wait for a track write to finish.
  void UnloadNow(int drive);
  // The platform's standard error box: the application's title, a stop icon, the message and
  // a full stop.
  void ShowFailure(const QString& message, const QString& detail = {});
  int PanelOf(QObject* button, const std::array<QPushButton*, PanelCount>& buttons) const;

  IFormDialogs& Dialogs;
  TPortCandidates PortCandidates;
  TServerHost Host;
  // Set when opening the port failed after start-up or the port was lost; the next tick clears
  // it and shows the error box.
  bool PortErrorPending = false;
  // What went wrong with the port, for the box's text beneath its own.
  QString PortErrorDetail;
  // The port error box is open; news of the port goes into it rather than into another box.
  bool PortBoxShowing = false;
  // A close asked for while a track write awaited its block, carried out once "WSTA" is out.
  bool CloseWaiting = false;
  bool ClosingOnSignal = false;
  // The close sequence has begun: no more ticks, no more boxes.
  bool Closing = false;
  // The port's name as the operator chose it (or the settings held it); kept when it fails to
  // open, so a later change of speed tries the same port.
  QString ComName;
  // The full path of each panel's image, for messages about it.
  std::array<QString, PanelCount> ImagePath;

  TPortBox* ComPorts = nullptr;
  QComboBox* baudRates = nullptr;
  QTimer* Timer1 = nullptr;
  std::array<QPushButton*, PanelCount> btnLoad{};
  std::array<QPushButton*, PanelCount> btnUnload{};
  std::array<QLineEdit*, PanelCount> txtFile{};
  std::array<QLineEdit*, PanelCount> txtTrack{};
  std::array<TGauge*, PanelCount> trkGraph{};
  std::array<TLamp*, PanelCount> ledEnable{};
  std::array<TLamp*, PanelCount> ledHead{};
  std::array<QWidget*, PanelCount> PanelFrame{};
};

}  // namespace vorlane
