#include "main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <algorithm>

#include "fonts.h"
#include "lamp.h"
#include "on_disk_line.h"
#include "port_status.h"
#include "screen_place.h"
#include "status_line.h"
#include "version.h"
#include "window_frame.h"
#include "window_state.h"

namespace vorlane {

namespace {

const QString MainFace = QStringLiteral("MS Sans Serif");

}  // namespace

TMainForm::TMainForm(IFormDialogs& dialogs, TServerParts parts, QWidget* parent)
    : QWidget(parent),
      Dialogs(dialogs),
      PortCandidates(std::move(parts.PortCandidates)),
      Host(*this, *this, std::move(parts.Timing), std::move(parts.Opener), this),
      Mounts(Host.Server()),
      News(dialogs, *this) {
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

  Chooser = std::make_unique<TPortChooser>(*this, Line(), News, std::move(PortCandidates));
  connect(Chooser.get(), &TPortChooser::StatusChanged, this, &TMainForm::ShowStatus);
  connect(Chooser.get(), &TPortChooser::ServingStopped, this, &TMainForm::GreyAllLamps);

  // In drive order, each on top of the panels before it, as they were made.
  for (int drive = 0; drive < PanelCount; ++drive)
    Panels[drive] = new TDrivePanel(drive, this);
  Actions = std::make_unique<TDriveActions>(*this, Dialogs, News, Server(), Mounts, Panels);
  connect(Actions.get(), &TDriveActions::NotesChanged, this, &TMainForm::ShowStatus);
  Server().SetExchangeHandler([this](const TExchange& exchange) { Actions->OnExchange(exchange); });

  const QLabel* version =
      Caption(this, QStringLiteral("lblVersion"),
              QStringLiteral("Vorlane Serial Drive Server v" VORLANE_VERSION), {16, 512, 142, 13});

  // Beside the version, in the room under the last panel (its frame ends at 501): as much of it
  // as the window's inside has, which depends on the frame (PlaceStatusLine).
  lblStatus = new TStatusLine(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->move(version->geometry().right() + 12, StatusTop);
  lblStatus->SetDetail([this] { return AnswerTimesDetail(); });
  PlaceStatusLine();

  // Under the version, where the eye ends: whether what the board wrote is on the disk yet.
  lblOnDisk = new TOnDiskLine(Server(), this);
  lblOnDisk->setObjectName(QStringLiteral("lblOnDisk"));
  lblOnDisk->setGeometry(16, version->geometry().bottom() + 1, version->width(), 13);
  Server().SetOnDiskHandler([this] { lblOnDisk->Refresh(); });

  SetTabOrder();
}

void TMainForm::SetTabOrder() {
  QWidget* previous = Chooser->SpeedList();
  setTabOrder(Chooser->PortList(), Chooser->SpeedList());
  for (const TDrivePanel* panel : Panels) {
    setTabOrder(previous, panel->LoadButton());
    setTabOrder(panel->LoadButton(), panel->UnloadButton());
    previous = panel->UnloadButton();
  }
  Chooser->PortList()->setFocus();
}

void TMainForm::FormCreate() {
  // Read once, both kinds: the four values and what the drives held.
  const TWindowState state = LoadWindowState(PanelCount);
  move(OnSomeScreen(state.FormLeft, state.FormTop, {FormWidth, FormHeight}));
  Chooser->Start(state.ComName, state.BaudIndex);
  Actions->LoadRemembered(state.Drives);
  ShowStatus();
}

void TMainForm::GreyAllLamps() {
  for (TDrivePanel* panel : Panels) {
    panel->ShowEnable(TLamp::Off());
    panel->ShowHead(TLamp::Off());
  }
}

QString TMainForm::AnswerTimesDetail() const {
  const std::vector<std::string> lines = AnswerTimesLines(Host.Server().PollCycle().AnswerTimes());
  if (lines.empty())
    return {};
  QString text = QStringLiteral(
      "Answer times, from a request's last byte read to its answer written, by the server's "
      "own clock:");
  for (const std::string& line : lines)
    text += QStringLiteral("\n") + QString::fromStdString(line);
  return text;
}

void TMainForm::ShowStatus() {
  QStringList lines{PortStatusText(Chooser->Status())};
  lines << Actions->Notes();
  lblStatus->SetText(lines.join(u'\n'));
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
  News.Closing(ClosingOnSignal);
  Actions->Closing();
  // What each drive holds, for the next start, before the close empties them.
  const TWindowState state{Chooser->PortName(), Chooser->BaudIndex(), y(), x(),
                           Actions->Remembered()};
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
