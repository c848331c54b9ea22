#include "main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include <algorithm>

#include "fonts.h"
#include "lamp.h"
#include "line_speeds.h"
#include "network_line_name.h"
#include "on_disk_line.h"
#include "port_box.h"
#include "port_names.h"
#include "port_path.h"
#include "port_scan.h"
#include "port_status.h"
#include "screen_place.h"
#include "speed_texts.h"
#include "status_line.h"
#include "version.h"
#include "window_frame.h"
#include "window_state.h"

namespace vorlane {

namespace {

const QString MainFace = QStringLiteral("MS Sans Serif");

// A caption keeps its place and grows to fit its text in a stand-in face.
QLabel* Caption(QWidget* parent, const QString& name, const QString& text, const QRect& place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  const QSize fit = label->sizeHint();
  label->setGeometry(place.x(), place.y(), std::max(place.width(), fit.width()),
                     std::max(place.height(), fit.height()));
  return label;
}

}  // namespace

TMainForm::TMainForm(IFormDialogs& dialogs, TServerParts parts, QWidget* parent)
    : QWidget(parent),
      Dialogs(dialogs),
      PortCandidates(parts.PortCandidates ? std::move(parts.PortCandidates)
                                          : [] { return QStringList{}; }),
      Host(*this, *this, std::move(parts.Timing), std::move(parts.Opener), this),
      Mounts(Host.Server()),
      News(dialogs, *this) {
  CreateControls();
  Server().SetExchangeHandler([this](const TExchange& exchange) { Actions->OnExchange(exchange); });
  FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Vorlane Serial Drive Server"));
  setWindowIcon(QIcon(QStringLiteral(":/vorlane-server.png")));
  setFont(FaceFont(MainFace, 11));
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::WindowText, Qt::white);
  setPalette(black);
  setAutoFillBackground(true);
  resize(FormWidth, FormHeight);
  // An image dragged from the desktop onto an empty drive's panel loads into that drive.
  setAcceptDrops(true);

  Caption(this, QStringLiteral("lblComPort"), QStringLiteral("COM Port"), {16, 16, 46, 13});
  ComPorts = new TPortBox(this);
  ComPorts->setObjectName(QStringLiteral("ComPorts"));
  // A device the scan cannot find (a pseudo-terminal, a /dev/serial/by-id path) can be typed in;
  // Enter adds it to the list and opens it.
  ComPorts->setEditable(true);
  ComPorts->setInsertPolicy(QComboBox::InsertAtBottom);
  ComPorts->setGeometry(68, 16, 65, 21);

  Caption(this, QStringLiteral("lblBaudRate"), QStringLiteral("Baud Rate"), {220, 16, 51, 13});
  baudRates = new QComboBox(this);
  baudRates->setObjectName(QStringLiteral("baudRates"));
  baudRates->setEditable(true);
  // Typing picks one of the speeds by its text; any other text is no speed at all.
  baudRates->setInsertPolicy(QComboBox::NoInsert);
  baudRates->addItems(BaudRateTexts());
  baudRates->setGeometry(276, 12, 65, 21);

  // Only the operator's choice reopens the port: filling the lists at start-up, or clearing the
  // selection after a failed open, must not.
  connect(ComPorts, &QComboBox::activated, this, &TMainForm::ComPortsChange);
  // Adapters come and go while the program runs; the list shows those present when it opens.
  connect(ComPorts, &TPortBox::aboutToShowPopup, this, &TMainForm::RescanPorts);
  connect(baudRates, &QComboBox::activated, this, &TMainForm::ComPortsChange);
  // Text typed into the speed box that names no speed is put back to the speed in use, on Enter
  // and when the box loses focus: the box never shows a speed the line is not at. Queued, so
  // that Enter on a speed's own text has chosen it first.
  connect(baudRates->lineEdit(), &QLineEdit::editingFinished, this, &TMainForm::ShowSpeedInUse,
          Qt::QueuedConnection);

  // In drive order, each on top of the panels before it, as they were made.
  for (int drive = 0; drive < PanelCount; ++drive)
    Panels[drive] = new TDrivePanel(drive, this);
  Actions = std::make_unique<TDriveActions>(*this, Dialogs, News, Server(), Mounts, Panels);
  connect(Actions.get(), &TDriveActions::NotesChanged, this, &TMainForm::ShowStatus);

  const QLabel* version =
      Caption(this, QStringLiteral("lblVersion"),
              QStringLiteral("Vorlane Serial Drive Server v" VORLANE_VERSION), {16, 512, 142, 13});

  // Beside the version, in the room under the last panel (its frame ends at 501): as much of it
  // as the window's inside has, which depends on the frame (PlaceStatusLine).
  lblStatus = new TStatusLine(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->move(version->geometry().right() + 12, StatusTop);
  PlaceStatusLine();

  // Under the version, where the eye ends: whether what the board wrote is on the disk yet.
  lblOnDisk = new TOnDiskLine(Server(), this);
  lblOnDisk->setObjectName(QStringLiteral("lblOnDisk"));
  lblOnDisk->setGeometry(16, version->geometry().bottom() + 1, version->width(), 13);
  Server().SetOnDiskHandler([this] { lblOnDisk->Refresh(); });

  SetTabOrder();
}

void TMainForm::SetTabOrder() {
  QWidget* previous = baudRates;
  setTabOrder(ComPorts, baudRates);
  for (const TDrivePanel* panel : Panels) {
    setTabOrder(previous, panel->LoadButton());
    setTabOrder(panel->LoadButton(), panel->UnloadButton());
    previous = panel->UnloadButton();
  }
  ComPorts->setFocus();
}

void TMainForm::FormCreate() {
  // Read once, both kinds: the four values and what the drives held.
  const TWindowState state = LoadWindowState(PanelCount);
  ComName = state.ComName;
  const int speed = state.BaudIndex.value_or(-1);
  baudRates->setCurrentIndex(speed >= 0 && speed < baudRates->count() ? speed : -1);
  move(OnSomeScreen(state.FormLeft, state.FormTop, {FormWidth, FormHeight}));

  GetAvailableComPorts();

  // The saved port may be gone since the last run, or not plugged in yet; that is no news worth
  // a box at start-up, and it is waited for. A saved pseudo-terminal's name is not opened at
  // all: since the last run the system may have given its number to another program's
  // terminal, which opening would take over.
  if (PortNameStaysWithDevice(QFile::encodeName(ComName).toStdString())) {
    OpenChosenPort(TOpenFailure::Quiet);
  } else {
    SavedPortNotOpened = !ComName.isEmpty();
    ComPorts->setCurrentIndex(-1);
  }
  Actions->LoadRemembered(state.Drives);
  ShowStatus();
}

void TMainForm::GetAvailableComPorts() {
  // The port in use would be left out as busy; the scan leaves nothing open.
  Line().Close();
  const TPortScan scan = ScanPorts(PortCandidates(), ComName);
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  ComPorts->setCurrentIndex(scan.Selected);
}

void TMainForm::RescanPorts() {
  // The port in use stays open and chosen; the scan would leave it out as busy.
  const bool inUse = PortInUse();
  QStringList candidates = PortCandidates();
  if (inUse)
    candidates.removeAll(ComName);
  TPortScan scan = ScanPorts(candidates, ComName);
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  if (inUse)
    ShowPortInUse();
  else
    ComPorts->setCurrentIndex(scan.Selected);
}

void TMainForm::ShowPortInUse() {
  int at = ComPorts->findText(ComName);
  if (at < 0) {
    ComPorts->addItem(ComName);
    at = ComPorts->count() - 1;
  }
  ComPorts->setCurrentIndex(at);
}

bool TMainForm::PortInUse() const {
  switch (Host.Line().View().State) {
    case TPortState::Open:
    case TPortState::Connecting:
    case TPortState::Waiting:
    case TPortState::Lost:
      return true;
    case TPortState::Closed:
    case TPortState::Failed:
      break;
  }
  return false;
}

void TMainForm::ComPortsChange() {
  OpenChosenPort(TOpenFailure::Report);
}

void TMainForm::OpenChosenPort(TOpenFailure failure) {
  std::optional<QString> selected;
  if (ComPorts->currentIndex() >= 0)
    selected = ComPorts->itemText(ComPorts->currentIndex());
  if (selected)
    ComName = *selected;
  SavedPortNotOpened = false;
  const std::string name = QFile::encodeName(ComName).toStdString();
  const int speed = LineSpeedForIndex(baudRates->currentIndex());
  // The saved port at start-up is waited for, quietly, as it may be plugged in after the window
  // started; so is a port already awaited whose speed the operator changes. Any other choice of
  // the operator's is tried once. Every failed choice of the operator's gets its box: at once,
  // or (PortFailed) for a line that connects, should it fail before it is ever open.
  const TPortView& was = Line().View();
  const bool awaited =
      (was.State == TPortState::Waiting || was.State == TPortState::Lost) && was.Name == name;
  OpeningQuietly = failure == TOpenFailure::Quiet;
  std::string reason;
  Line().Open({name, speed, OpeningQuietly || awaited}, reason);
  OpeningQuietly = false;
  if (failure == TOpenFailure::Report && Line().View().State == TPortState::Waiting)
    ShowOpenFailure(name, Line().View().Failure);
  // Shown even when it is no entry of the list (a path typed in, a saved pseudo-terminal).
  if (PortInUse())
    ShowPortInUse();
  if (Line().View().State != TPortState::Open)
    GreyAllLamps();
  ShowStatus();
}

void TMainForm::PortFailed(const std::string& name, const TPortFailure& why) {
  ComPorts->setCurrentIndex(-1);
  GreyAllLamps();
  if (!OpeningQuietly)
    ShowOpenFailure(name, why);
  ShowStatus();
}

void TMainForm::ShowOpenFailure(const std::string& name, const TPortFailure& why) {
  const QString detail = QStringLiteral("%1: %2.").arg(ComName, QString::fromStdString(why.Reason));
  // A port that fails to open or to take the speed may be one whose driver refuses the speed;
  // one that is not there is not, nor is a network line, which has no driver and no speed.
  if (IsNetworkLineName(name))
    ShowPortNews(QStringLiteral("The network line cannot be opened."), detail);
  else if (why.Problem == TPortProblem::NotFound)
    ShowPortNews(QStringLiteral("COM Port not found."), detail);
  else
    ShowPortNews(QStringLiteral("COM Port error. Baud rate may not be supported."), detail);
}

void TMainForm::ShowPortNews(const QString& headline, const QString& detail) {
  News.ShowPortError({QMessageBox::Critical, QStringLiteral("Error"), headline, detail});
}

void TMainForm::ShowSpeedInUse() {
  const int index = baudRates->currentIndex();
  baudRates->setEditText(index >= 0 ? baudRates->itemText(index) : QString());
}

void TMainForm::GreyAllLamps() {
  for (TDrivePanel* panel : Panels) {
    panel->ShowEnable(TLamp::Off());
    panel->ShowHead(TLamp::Off());
  }
}

void TMainForm::ShowStatus() {
  const TPortView& view = Line().View();
  TPortStatus port;
  port.Name = view.Name.empty() ? ComName : QFile::decodeName(view.Name.c_str());
  port.BitsPerSecond = view.BitsPerSecond;
  port.State = view.State;
  port.Failure = view.Failure;
  port.NotOpenedAtStart = SavedPortNotOpened;
  QStringList lines{PortStatusText(port)};
  lines << Actions->Notes();
  lblStatus->SetText(lines.join(u'\n'));
}

void TMainForm::PortLost(const std::string&, const std::string& reason, bool reopening) {
  // The port stays chosen and shown: the server opens it again by itself once it is back,
  // unless its name may by then be another program's terminal. Nothing is served meanwhile, so
  // no lamp says otherwise.
  GreyAllLamps();
  ShowPortNews(
      QStringLiteral("COM Port lost."),
      QStringLiteral("%1: %2. %3")
          .arg(ComName,
               reason.empty() ? QStringLiteral("the port failed") : QString::fromStdString(reason),
               reopening ? QStringLiteral("It is opened again as soon as it is back.")
                         : QStringLiteral("A pseudo-terminal's name may next belong to another "
                                          "program's terminal, so it is not opened again by "
                                          "itself: choose it again once it is back.")));
  ShowStatus();
}

void TMainForm::PortBack(const std::string&) {
  // The box about its loss, if still open, must not go on saying the port is gone.
  News.PortNewsChanged({QMessageBox::Information, QCoreApplication::applicationName(),
                        QStringLiteral("COM Port back."),
                        QStringLiteral("%1 is open again and served at %2 bps.")
                            .arg(ComName)
                            .arg(Line().View().BitsPerSecond)});
  ShowPortInUse();
  ShowStatus();
}

void TMainForm::PortWaiting(const std::string&, const TPortFailure&) {
  ShowStatus();
}

void TMainForm::FlushFailed(int drive, const std::string& reason) {
  Actions->FlushFailed(drive, reason);
}

void TMainForm::ImageGone(int drive) {
  Actions->ImageGone(drive);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (TDriveActions::DroppedImage(event->mimeData()))
    event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  // Only where a drop would load: on the panel of a drive without an image.
  if (TDriveActions::DroppedImage(event->mimeData()) &&
      Actions->EmptyDriveAt(event->position().toPoint()) >= 0)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const std::optional<QString> path = TDriveActions::DroppedImage(event->mimeData());
  const int drive = Actions->EmptyDriveAt(event->position().toPoint());
  if (!path || drive < 0) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  Actions->Drop(drive, *path);
}

void TMainForm::UpdateIndicators(int, int, int) {
  const TActivityModel& activity = Server().Activity();
  const int lit = activity.LitDrive();
  // Only the drive addressed moves its track box and gauge; the others keep theirs.
  if (lit >= 0 && lit < PanelCount)
    Panels[lit]->ShowTrack(activity.Track(lit));
  for (int d = 0; d < PanelCount; ++d)
    Panels[d]->ShowEnable(activity.Enabled(d) ? TLamp::On() : TLamp::Off());
  for (int d = 0; d < PanelCount; ++d)
    Panels[d]->ShowHead(activity.HeadLoaded(d) ? TLamp::On() : TLamp::Off());
}

void TMainForm::FormResize() {
  // The maximise box would otherwise leave the window marked maximised at its normal size.
  const Qt::WindowStates large = Qt::WindowMaximized | Qt::WindowFullScreen;
  if (windowState() & large)
    setWindowState(windowState() & ~large);
  // The size counts the frame, as on the system the window was designed on; where no frame is
  // known (no window manager yet, or none at all) the inside alone takes the whole size.
  const QSize frame = FrameAround(*this);
  const QSize inside(FormWidth - frame.width(), FormHeight - frame.height());
  if (size() != inside)
    resize(inside);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
  PlaceStatusLine();
}

void TMainForm::PlaceStatusLine() {
  // Up to the panels' right edge and the inside's foot: three lines where the frame is thin, two
  // under Windows 10's, and never a part cut off by the frame.
  constexpr int PanelsRight = 489;
  const int right = std::min(PanelsRight + 11, width() - 2);
  const int bottom = std::min(StatusTop + 40, height() - 1);
  lblStatus->resize(std::max(0, right - lblStatus->x()), std::max(0, bottom - StatusTop));
}

// A window manager draws its frame after the window appears and moves the inside to make room,
// so the frame's size is first known here.
void TMainForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FormResize();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormResize();
}

void TMainForm::FormClose() {
  // Nothing is left to serve once the images are closed; a flush that fails here is the close's
  // last word.
  Closing = true;
  News.Closing(ClosingOnSignal);
  Actions->Closing();
  // What each drive holds, for the next start, before the close empties them.
  TWindowState state{ComName, std::nullopt, y(), x(), Actions->Remembered()};
  if (baudRates->currentIndex() >= 0)
    state.BaudIndex = baudRates->currentIndex();
  Mounts.CloseAll();
  Line().Close();
  // One write, both kinds: a store that refuses it keeps what the last close wrote, whole.
  if (QString reason; !SaveWindowState(state, reason))
    News.ShowFailure(reason);
  emit Closed();
}

void TMainForm::CloseOnSignal() {
  ClosingOnSignal = true;
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // No image is closed under a track write whose block is still coming: the close waits for
  // its "WSTA", at most the block limit.
  if (Server().WritePending()) {
    event->ignore();
    if (!CloseWaiting) {
      CloseWaiting = true;
      // No new write starts meanwhile. Queued: the write ends inside the port's own
      // notification, which must not see its port closed under it.
      Server().Stop([this] {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
      });
    }
    return;
  }
  FormClose();
  event->accept();
}

}  // namespace vorlane
