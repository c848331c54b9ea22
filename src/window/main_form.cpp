#include "main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "bevel.h"
#include "fonts.h"
#include "gauge.h"
#include "lamp.h"
#include "line_speeds.h"
#include "port_box.h"
#include "port_names.h"
#include "port_path.h"
#include "port_scan.h"
#include "settings_store.h"
#include "version.h"

namespace vorlane {

namespace {

const QString MainFace = QStringLiteral("MS Sans Serif");
const QString TitleFace = QStringLiteral("Arial");

// Top edges of each panel's rows, drive 0 to 3; left edges and sizes are the same in every panel.
struct TPanelRows {
  int Frame, Title, Caption, TrackBox, Gauge, FileBox, Buttons, Lamps;
};
constexpr std::array<TPanelRows, TMainForm::PanelCount> PanelRows{{
    {48, 56, 60, 60, 62, 80, 108, 112},
    {164, 172, 176, 176, 176, 196, 224, 228},
    {280, 288, 292, 292, 294, 312, 340, 344},
    {396, 408, 412, 412, 414, 432, 460, 464},
}};

QString Numbered(const char* prefix, int drive) {
  return QString::fromLatin1(prefix) + QString::number(drive);
}

// A caption keeps its place and grows to fit its text, as the sizes it was given are those of
// its text in the original face; a stand-in face a pixel wider must not cut a letter off.
QLabel* Caption(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setFont(font);
  const QSize fit = label->sizeHint();
  label->setGeometry(place.x(), place.y(), std::max(place.width(), fit.width()),
                     std::max(place.height(), fit.height()));
  return label;
}

// A box the operator reads but does not type into, and that Tab passes over.
QLineEdit* ReadOnlyBox(QWidget* parent, const QString& name, const QRect& place) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::ClickFocus);
  // A file dropped on the panel is for the panel, not text for the box.
  box->setAcceptDrops(false);
  box->setGeometry(place);
  return box;
}

// A title bar's worth of the window must show for the operator to reach it.
constexpr int GripHeight = 30;
constexpr int GripWidth = 100;

}  // namespace

QPoint TMainForm::OnSomeScreen(std::int64_t left, std::int64_t top) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    // In 64 bits: a damaged setting near the integer limit must not wrap round onto a screen.
    const bool reachable = left + GripWidth > area.left() && left < area.right() - GripWidth &&
                           top + GripHeight > area.top() && top < area.bottom() - GripHeight;
    if (reachable) {
      return QPoint(static_cast<int>(left), static_cast<int>(top));
    }
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) {
    return QPoint(200, 200);
  }
  // Off every screen (a monitor that is gone): onto the primary one, as near as it fits.
  const QRect area = primary->availableGeometry();
  const std::int64_t x =
      std::clamp<std::int64_t>(left, area.left(), std::max(area.left(), area.right() - FormWidth));
  const std::int64_t y =
      std::clamp<std::int64_t>(top, area.top(), std::max(area.top(), area.bottom() - FormHeight));
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

TMainForm::TMainForm(IFormDialogs& dialogs, QWidget* parent, TPortCandidates portCandidates)
    : QWidget(parent),
      Dialogs(dialogs),
      PortCandidates(std::move(portCandidates)),
      Host(*this, *this, TTickSource::External) {
  CreateControls();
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

  Caption(this, QStringLiteral("lblComPort"), QStringLiteral("COM Port"), {16, 16, 46, 13}, font());
  ComPorts = new TPortBox(this);
  ComPorts->setObjectName(QStringLiteral("ComPorts"));
  // A device the scan cannot find (a pseudo-terminal, a /dev/serial/by-id path) can be typed in;
  // Enter adds it to the list and opens it.
  ComPorts->setEditable(true);
  ComPorts->setInsertPolicy(QComboBox::InsertAtBottom);
  ComPorts->setGeometry(68, 16, 65, 21);

  Caption(this, QStringLiteral("lblBaudRate"), QStringLiteral("Baud Rate"), {220, 16, 51, 13},
          font());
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

  for (int drive = 0; drive < PanelCount; ++drive) {
    CreatePanel(drive);
  }

  Caption(this, QStringLiteral("lblVersion"),
          QStringLiteral("Vorlane Serial Drive Server v" VORLANE_VERSION), {16, 512, 142, 13},
          font());

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
  // The server asks for ticks only while they matter (a partial frame, a block on its way, a lost
  // port), so a window at rest wakes for nothing.
  Server().SetTickRequest([this] { StartTicks(); });

  SetTabOrder();
}

void TMainForm::CreatePanel(int drive) {
  const TPanelRows& row = PanelRows[drive];
  const QFont label = FaceFont(MainFace, 13);

  // First, so that every other control of the panel lies on top of it.
  auto* frame = new TBevel(this);
  PanelFrame[drive] = frame;
  frame->setObjectName(Numbered("bvlDisk", drive));
  frame->setGeometry(12, row.Frame, 477, 105);

  Caption(this, Numbered("lblDisk", drive), Numbered("Disk ", drive), {28, row.Title, 57, 22},
          FaceFont(TitleFace, 19, true));
  Caption(this, Numbered("lblTrack", drive), QStringLiteral("Track"), {128, row.Caption, 35, 16},
          label);

  QLineEdit* track =
      ReadOnlyBox(this, Numbered("txtTrack", drive), {168, row.TrackBox, 37, drive == 0 ? 25 : 24});
  track->setFrame(false);
  // Level with the "Track" caption beside it, whose box starts at the same top.
  track->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  track->setFont(FaceFont(MainFace, 13, true));
  QPalette onBlack = track->palette();
  onBlack.setColor(QPalette::Base, Qt::black);
  onBlack.setColor(QPalette::Text, Qt::white);
  track->setPalette(onBlack);
  txtTrack[drive] = track;

  trkGraph[drive] = new TGauge(this);
  trkGraph[drive]->setObjectName(Numbered("trkGraph", drive));
  trkGraph[drive]->setAccessibleName(Numbered("Track gauge, disk ", drive));
  trkGraph[drive]->SetMaximum(InitialGaugeMaximum);
  trkGraph[drive]->setGeometry(208, row.Gauge, 261, 12);

  txtFile[drive] = ReadOnlyBox(this, Numbered("txtFile", drive), {28, row.FileBox, 441, 21});

  btnLoad[drive] = new QPushButton(QStringLiteral("Load"), this);
  btnLoad[drive]->setObjectName(Numbered("btnLoad", drive));
  btnLoad[drive]->setGeometry(32, row.Buttons, 45, 25);
  connect(btnLoad[drive], &QPushButton::clicked, this, &TMainForm::btnLoadClick);

  btnUnload[drive] = new QPushButton(QStringLiteral("Unload"), this);
  btnUnload[drive]->setObjectName(Numbered("btnUnload", drive));
  btnUnload[drive]->setGeometry(84, row.Buttons, 45, 25);
  btnUnload[drive]->setEnabled(false);
  connect(btnUnload[drive], &QPushButton::clicked, this, &TMainForm::btnUnloadClick);

  Caption(this, Numbered("lblEnable", drive), QStringLiteral("Disk Enable"),
          {160, row.Lamps, 73, 16}, label);
  ledEnable[drive] = new TLamp(this);
  ledEnable[drive]->setObjectName(Numbered("ledEnable", drive));
  ledEnable[drive]->setAccessibleName(Numbered("Disk Enable lamp, disk ", drive));
  ledEnable[drive]->setGeometry(236, row.Lamps, 21, 17);

  Caption(this, Numbered("lblHead", drive), QStringLiteral("Head Load"), {288, row.Lamps, 68, 16},
          label);
  ledHead[drive] = new TLamp(this);
  ledHead[drive]->setObjectName(Numbered("ledHead", drive));
  ledHead[drive]->setAccessibleName(Numbered("Head Load lamp, disk ", drive));
  ledHead[drive]->setGeometry(360, row.Lamps, 21, 17);
}

void TMainForm::SetTabOrder() {
  QWidget* previous = baudRates;
  setTabOrder(ComPorts, baudRates);
  for (int drive = 0; drive < PanelCount; ++drive) {
    setTabOrder(previous, btnLoad[drive]);
    setTabOrder(btnLoad[drive], btnUnload[drive]);
    previous = btnUnload[drive];
  }
  ComPorts->setFocus();
}

void TMainForm::FormCreate() {
  const TSettings settings = LoadSettings();
  ComName = settings.ComName;
  const bool knownSpeed = settings.BaudIndex >= 0 && settings.BaudIndex < baudRates->count();
  baudRates->setCurrentIndex(knownSpeed ? settings.BaudIndex : -1);
  move(OnSomeScreen(settings.FormLeft, settings.FormTop));

  PortErrorPending = false;
  GetAvailableComPorts();

  // The saved port may be gone since the last run; that is no news worth a box at start-up. A
  // saved pseudo-terminal's name is not opened at all: since the last run the system may have
  // given its number to another program's terminal, which opening would take over.
  if (PortNameStaysWithDevice(QFile::encodeName(ComName).toStdString())) {
    OpenChosenPort(TOpenFailure::Quiet);
  } else {
    ComPorts->setCurrentIndex(-1);
  }

  Timer1->setInterval(PollIntervalMs);
  StartTicks();
}

void TMainForm::StartTicks() {
  if (!Closing && !Timer1->isActive()) {
    Timer1->start();
  }
}

void TMainForm::GetAvailableComPorts() {
  // The port in use would be left out as busy; the scan leaves nothing open.
  Server().ClosePort();
  const TPortScan scan = ScanPorts(PortCandidates(), ComName);
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  ComPorts->setCurrentIndex(scan.Selected);
}

void TMainForm::RescanPorts() {
  // The port in use stays open and chosen; the scan would leave it out as busy.
  const bool inUse = Server().PortOpen() || Server().Retrying();
  QStringList candidates = PortCandidates();
  if (inUse) {
    candidates.removeAll(ComName);
  }
  TPortScan scan = ScanPorts(candidates, ComName);
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  if (inUse) {
    ShowPortInUse();
  } else {
    ComPorts->setCurrentIndex(scan.Selected);
  }
}

void TMainForm::ShowPortInUse() {
  int at = ComPorts->findText(ComName);
  if (at < 0) {
    ComPorts->addItem(ComName);
    at = ComPorts->count() - 1;
  }
  ComPorts->setCurrentIndex(at);
}

void TMainForm::ComPortsChange() {
  OpenChosenPort(TOpenFailure::Report);
}

void TMainForm::OpenChosenPort(TOpenFailure failure) {
  std::optional<QString> selected;
  if (ComPorts->currentIndex() >= 0) {
    selected = ComPorts->itemText(ComPorts->currentIndex());
  }
  if (selected) {
    ComName = *selected;
  }
  std::string reason;
  if (Server().OpenPort(QFile::encodeName(ComName).toStdString(),
                        LineSpeedForIndex(baudRates->currentIndex()), &reason)) {
    // Shown even when it is no entry of the list (a path typed in, a saved pseudo-terminal).
    ShowPortInUse();
  } else {
    ComPorts->setCurrentIndex(-1);
    if (failure == TOpenFailure::Report) {
      PortErrorPending = true;
      PortErrorDetail = QStringLiteral("%1: %2.").arg(ComName, QString::fromStdString(reason));
      StartTicks();
    }
  }
}

void TMainForm::PortLost(const std::string&, const std::string& reason, bool reopening) {
  // The port stays chosen and shown: the server opens it again by itself once it is back,
  // unless its name may by then be another program's terminal.
  PortErrorPending = true;
  PortErrorDetail =
      QStringLiteral("%1: %2. %3")
          .arg(ComName,
               reason.empty() ? QStringLiteral("the port failed") : QString::fromStdString(reason),
               reopening ? QStringLiteral("It is opened again as soon as it is back.")
                         : QStringLiteral("A pseudo-terminal's name may next belong to another "
                                          "program's terminal, so it is not opened again by "
                                          "itself: choose it again once it is back."));
  StartTicks();
}

void TMainForm::PortBack(const std::string&) {}

void TMainForm::FlushFailed(int drive, const std::string& reason) {
  const QString text =
      QStringLiteral(
          "The tracks written to Disk %1 may not be on the disk: the system could not "
          "store them.")
          .arg(drive);
  const QString detail = QString::fromStdString(reason) + ".";
  if (ClosingOnSignal) {
    std::fprintf(stderr, "%s: %s %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text), qPrintable(detail));
    return;
  }
  if (Closing) {
    // The last word before the program ends; nothing else is running that it could hold up.
    Dialogs.ShowMessage(this,
                        {QMessageBox::Critical, QCoreApplication::applicationName(), text, detail});
    return;
  }
  // Queued: this may come from inside the server's handling of the line.
  QMetaObject::invokeMethod(
      this,
      [this, text, detail] {
        Dialogs.ShowMessage(
            this, {QMessageBox::Critical, QCoreApplication::applicationName(), text, detail});
      },
      Qt::QueuedConnection);
}

void TMainForm::ImageGone(int drive) {
  const QString where = drive < PanelCount ? ImagePath[drive] : QString::number(drive);
  const QString text =
      QStringLiteral(
          "The image file %1 of Disk %2 was deleted or replaced while loaded. Track "
          "writes to it are refused; Unload it and load the file again.")
          .arg(where)
          .arg(drive);
  // Queued: this comes from inside the server's handling of the line.
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        if (!Closing) {
          Dialogs.ShowMessage(
              this, {QMessageBox::Warning, QCoreApplication::applicationName(), text, {}});
        }
      },
      Qt::QueuedConnection);
}

void TMainForm::Timer1Timer() {
  // Cleared before the box opens: the ticks that run while it is open must not open another.
  if (PortErrorPending) {
    PortErrorPending = false;
    // Opened just after this tick rather than inside it: Qt never re-enters a timer's handler,
    // so a box opened here would stop every tick, and with them the board's answers, until the
    // operator closed it.
    QMetaObject::invokeMethod(
        this,
        [this, detail = PortErrorDetail] {
          // Unless the window closed in between: then there is no port left to complain about.
          if (Closing) {
            return;
          }
          const TMessage message{QMessageBox::Critical, QStringLiteral("Error"),
                                 QStringLiteral("COM Port error. Baud rate may not be supported."),
                                 detail};
          // An adapter that comes and goes while nobody is at the screen must not stack up a
          // box per loss: the one still open tells of the latest.
          if (PortBoxShowing) {
            Dialogs.UpdateMessage(message);
            return;
          }
          PortBoxShowing = true;
          Dialogs.ShowMessage(this, message);
          PortBoxShowing = false;
        },
        Qt::QueuedConnection);
  }
  Server().Tick();
  if (!Server().NeedsTick()) {
    Timer1->stop();
  }
}

int TMainForm::PanelOf(QObject* button, const std::array<QPushButton*, PanelCount>& buttons) const {
  const auto found = std::find(buttons.begin(), buttons.end(), button);
  return found == buttons.end() ? -1 : static_cast<int>(found - buttons.begin());
}

void TMainForm::btnLoadClick() {
  const int drive = PanelOf(sender(), btnLoad);
  if (drive < 0 || DriveTable().IsMounted(drive)) {
    return;
  }
  const std::optional<QString> path = Dialogs.OpenFile(
      this, {QStringLiteral("Open"),
             {QStringLiteral("Disk Image Files (*.dsk)"), QStringLiteral("All Files (*)")},
             QStringLiteral("dsk"),
             txtFile[drive]->text()});
  if (path) {
    LoadImage(drive, *path);
  }
}

void TMainForm::LoadImage(int drive, const QString& path) {
  try {
    trkGraph[drive]->SetMaximum(Server().Mount(drive, QFile::encodeName(path).toStdString()));
  } catch (const TMountError& error) {
    ShowFailure(QFile::decodeName(error.what()), QString::fromStdString(error.Reason()) + ".");
    return;
  }
  ImagePath[drive] = path;
  txtFile[drive]->setText(ShortenFileName(path));
  btnLoad[drive]->setEnabled(false);
  btnUnload[drive]->setEnabled(true);
}

int TMainForm::EmptyPanelAt(const QPoint& at) const {
  for (int drive = 0; drive < PanelCount; ++drive) {
    if (PanelFrame[drive]->geometry().contains(at) && btnLoad[drive]->isEnabled()) {
      return drive;
    }
  }
  return -1;
}

std::optional<QString> TMainForm::DroppedImage(const QMimeData* data) {
  // One local file: a drive takes one image.
  if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile()) {
    return std::nullopt;
  }
  return data->urls()[0].toLocalFile();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedImage(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  // Only where a drop would load: on the panel of a drive without an image.
  if (DroppedImage(event->mimeData()) && EmptyPanelAt(event->position().toPoint()) >= 0) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TMainForm::dropEvent(QDropEvent* event) {
  const std::optional<QString> path = DroppedImage(event->mimeData());
  const int drive = EmptyPanelAt(event->position().toPoint());
  if (!path || drive < 0) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // As Load would, once the desktop's drag is over: a failure shows the same box.
  QMetaObject::invokeMethod(
      this,
      [this, drive, file = *path] {
        if (!Closing && btnLoad[drive]->isEnabled()) {
          LoadImage(drive, file);
        }
      },
      Qt::QueuedConnection);
}

void TMainForm::btnUnloadClick() {
  const int drive = PanelOf(sender(), btnUnload);
  if (drive < 0) {
    return;
  }
  // Pressed once is enough; the image may have to stay in for a track write still under way.
  btnUnload[drive]->setEnabled(false);
  Server().Unmount(drive, [this, drive] { UnloadNow(drive); });
}

void TMainForm::UnloadNow(int drive) {
  txtFile[drive]->clear();
  txtTrack[drive]->clear();
  trkGraph[drive]->SetValue(0);
  ledEnable[drive]->SetColor(TLamp::Off());
  ledHead[drive]->SetColor(TLamp::Off());
  btnLoad[drive]->setEnabled(true);
  btnUnload[drive]->setEnabled(false);
}

void TMainForm::UpdateIndicators(int drive, int head, int track) {
  std::array<QColor, PanelCount> enable;
  std::array<QColor, PanelCount> loaded;
  enable.fill(TLamp::Off());
  loaded.fill(TLamp::Off());

  // A leading space below 10 keeps the digits of a moving head from jumping sideways.
  const QString text = (track < 10 ? QStringLiteral(" ") : QString()) + QString::number(track);

  if (drive >= 0 && drive < PanelCount && DriveTable().IsMounted(drive)) {
    txtTrack[drive]->setText(text);
    trkGraph[drive]->SetValue(track);
    enable[drive] = TLamp::On();
    if (head != 0) {
      loaded[drive] = TLamp::On();
    }
  }

  for (int d = 0; d < PanelCount; ++d) {
    ledEnable[d]->SetColor(enable[d]);
  }
  for (int d = 0; d < PanelCount; ++d) {
    ledHead[d]->SetColor(loaded[d]);
  }
}

QString TMainForm::ShortenFileName(const QString& path) {
  constexpr qsizetype Longest = 78;
  constexpr qsizetype Kept = 36;
  // Counted in characters, not UTF-16 units, so a cut never splits a character in two.
  const QList<uint> characters = path.toUcs4();
  if (characters.size() <= Longest) {
    return path;
  }
  const QList<uint> head = characters.first(Kept);
  const QList<uint> tail = characters.last(Kept);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) +
         QStringLiteral("...") +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

void TMainForm::FormResize() {
  // The maximise box would otherwise leave the window marked maximised at its normal size.
  const Qt::WindowStates large = Qt::WindowMaximized | Qt::WindowFullScreen;
  if (windowState() & large) {
    setWindowState(windowState() & ~large);
  }
  // The size counts the frame, as on the system the window was designed on; where no frame is
  // known (no window manager yet, or none at all) the inside alone takes the whole size.
  const QSize frame = frameGeometry().size() - size();
  const QSize inside(FormWidth - frame.width(), FormHeight - frame.height());
  if (size() != inside) {
    resize(inside);
  }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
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
  // Nothing is left to serve once the images are closed.
  Closing = true;
  Timer1->stop();
  Server().CloseAllImages();
  Server().ClosePort();
  std::optional<int> speed;
  if (baudRates->currentIndex() >= 0) {
    speed = baudRates->currentIndex();
  }
  if (const std::optional<QString> failure = SaveSettings(ComName, speed, y(), x())) {
    if (ClosingOnSignal) {
      std::fprintf(stderr, "%s: %s.\n", qPrintable(QCoreApplication::applicationName()),
                   qPrintable(*failure));
    } else {
      ShowFailure(*failure);
    }
  }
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

void TMainForm::ShowFailure(const QString& message, const QString& detail) {
  // The program sets no title of its own, so this is the executable's name.
  Dialogs.ShowMessage(
      this, {QMessageBox::Critical, QCoreApplication::applicationName(), message + ".", detail});
}

}  // namespace vorlane
