// The server's one window: the port and speed lists, the four drive panels and the 10 ms tick
// that runs the poll cycle. Its handlers only move values between the controls and the layers
// below: the drive table, the port control and the settings store.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "activity.h"
#include "dialogs.h"
#include "drive_table.h"
#include "poll_cycle.h"
#include "port_control.h"
#include "port_names.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vorlane {

class TGauge;
class TLamp;

class TMainForm : public QWidget, public IActivityDisplay {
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

  // The parts of the server the window owns, for tools and tests that reach past the controls.
  TDriveTable& DriveTable() { return Drives; }
  TPortControl& PortControl() { return Port; }

  void FormCreate();
  void FormClose();
  void FormResize();
  // The 10 ms poll tick: shows a pending port error, then runs one poll cycle.
  void Timer1Timer();
  // Runs for the port list and the speed list alike: every change reopens the port.
  void ComPortsChange();
  // Each serves all four panels' buttons and finds its drive from the button that sent it.
  void btnLoadClick();
  void btnUnloadClick();
  void GetAvailableComPorts();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void CreatePanel(int drive);
  void SetTabOrder();
  // Opens the port chosen in the lists; a failure clears the port list's selection.
  void OpenChosenPort(TOpenFailure failure);
  // The platform's standard error box: the application's title, a stop icon, the message and
  // a full stop.
  void ShowFailure(const QString& message);
  int PanelOf(QObject* button, const std::array<QPushButton*, PanelCount>& buttons) const;

  IFormDialogs& Dialogs;
  TPortCandidates PortCandidates;
  TDriveTable Drives;
  TPortControl Port;
  TPollCycle Poll;

  QComboBox* ComPorts = nullptr;
  QComboBox* baudRates = nullptr;
  QTimer* Timer1 = nullptr;
  std::array<QPushButton*, PanelCount> btnLoad{};
  std::array<QPushButton*, PanelCount> btnUnload{};
  std::array<QLineEdit*, PanelCount> txtFile{};
  std::array<QLineEdit*, PanelCount> txtTrack{};
  std::array<TGauge*, PanelCount> trkGraph{};
  std::array<TLamp*, PanelCount> ledEnable{};
  std::array<TLamp*, PanelCount> ledHead{};
};

}  // namespace vorlane
