#include "main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

#include "blank_image.h"
#include "fonts.h"
#include "image_file.h"
#include "image_size_note.h"
#include "lamp.h"
#include "line_speeds.h"
#include "network_line_name.h"
#include "on_disk_line.h"
#include "port_box.h"
#include "port_names.h"
#include "port_path.h"
#include "port_scan.h"
#include "port_status.h"
#include "remembered_drives.h"
#include "screen_place.h"
#include "settings_store.h"
#include "speed_texts.h"
#include "status_line.h"
#include "version.h"
#include "window_frame.h"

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
  Server().SetExchangeHandler([this](const TExchange& exchange) { OnExchange(exchange); });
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
  for (int drive = 0; drive < PanelCount; ++drive) {
    Panels[drive] = new TDrivePanel(drive, this);
    connect(Panels[drive], &TDrivePanel::LoadClicked, this, &TMainForm::btnLoadClick);
    connect(Panels[drive], &TDrivePanel::UnloadClicked, this, &TMainForm::btnUnloadClick);
    connect(Panels[drive], &TDrivePanel::MenuAsked, this, &TMainForm::ShowDriveMenu);
  }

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
  const TSettings settings = LoadSettings();
  ComName = settings.ComName;
  const bool knownSpeed = settings.BaudIndex >= 0 && settings.BaudIndex < baudRates->count();
  baudRates->setCurrentIndex(knownSpeed ? settings.BaudIndex : -1);
  move(OnSomeScreen(settings.FormLeft, settings.FormTop, {FormWidth, FormHeight}));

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
  LoadRememberedImages();
  ShowStatus();
}

void TMainForm::LoadRememberedImages() {
  const std::vector<TRememberedDrive> remembered = LoadRememberedDrives(PanelCount);
  for (int drive = 0; drive < PanelCount; ++drive) {
    const TRememberedDrive& was = remembered[static_cast<std::size_t>(drive)];
    WriteProtect[drive] = was.WriteProtected;
    Panels[drive]->ShowWriteProtected(was.WriteProtected);
    if (was.Image.isEmpty())
      continue;
    const QString path = QDir::toNativeSeparators(was.Image);
    // No box at start-up: the foot says which image did not come back, and why.
    std::string reason;
    std::unique_ptr<TImageFile> image = OpenForDrive(path, was.WriteProtected, reason);
    const QString name = QFileInfo(path).fileName();
    if (!image) {
      NotReturned[drive] = was.Image;
      StartNotes[drive] =
          QFileInfo::exists(path)
              ? QStringLiteral("Disk %1: %2 cannot be opened (%3); not loaded")
                    .arg(drive)
                    .arg(name, QString::fromStdString(reason))
              : QStringLiteral("Disk %1: %2 is gone; not loaded").arg(drive).arg(name);
      continue;
    }
    MountInto(drive, std::move(image), path, was.WriteProtected, TMountOrigin::Remembered);
  }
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
  const TPortView& view = Line().View();
  TPortStatus port;
  port.Name = view.Name.empty() ? ComName : QFile::decodeName(view.Name.c_str());
  port.BitsPerSecond = view.BitsPerSecond;
  port.State = view.State;
  port.Failure = view.Failure;
  port.NotOpenedAtStart = SavedPortNotOpened;
  QString text = PortStatusText(port);
  for (int drive = 0; drive < PanelCount; ++drive) {
    if (!StartNotes[drive].isEmpty())
      text += QStringLiteral("\n") + StartNotes[drive] + QStringLiteral(".");
    if (!ImageNotes[drive].isEmpty())
      text += QStringLiteral("\nDisk %1: %2.").arg(drive).arg(ImageNotes[drive]);
    if (!WriteFailures[drive].isEmpty())
      text += QStringLiteral("\nDisk %1: a track write failed (%2); the board got status 3.")
                  .arg(drive)
                  .arg(WriteFailures[drive]);
  }
  lblStatus->SetText(text);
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
  // Kept when the close has begun: the close itself flushes, and this is its last word.
  News.ShowSoon({QMessageBox::Critical, QCoreApplication::applicationName(),
                 QStringLiteral("The tracks written to Disk %1 may not be on the disk: the system "
                                "could not store them.")
                     .arg(drive),
                 QString::fromStdString(reason) + "."},
                true);
}

void TMainForm::ImageGone(int drive) {
  const QString where = drive < PanelCount ? Panels[drive]->ImagePath() : QString::number(drive);
  News.ShowSoon({QMessageBox::Warning,
                 QCoreApplication::applicationName(),
                 QStringLiteral("The image file %1 of Disk %2 was deleted or replaced while "
                                "loaded. Track writes to it are refused; Unload it and load the "
                                "file again.")
                     .arg(where)
                     .arg(drive),
                 {}},
                false);
}

void TMainForm::OnExchange(const TExchange& exchange) {
  // A file deleted or replaced has news of its own (ImageGone).
  if ((exchange.Outcome != TOutcome::ShortWrite && exchange.Outcome != TOutcome::NotOnDevice) ||
      exchange.Drive < 0 || exchange.Drive >= PanelCount)
    return;
  const int drive = exchange.Drive;
  const QString why = exchange.Detail.empty() ? QStringLiteral("the system took no more")
                                              : QString::fromStdString(exchange.Detail);
  const bool first = WriteFailures[drive].isEmpty();
  WriteFailures[drive] = why;
  ShowStatus();
  if (!first)
    return;
  News.ShowSoon({QMessageBox::Warning, QCoreApplication::applicationName(),
                 QStringLiteral("A track the board wrote to Disk %1 could not be stored: the "
                                "board was told so (status 3), and the track on the disk is as "
                                "it was.")
                     .arg(drive),
                 why + QStringLiteral(". The window's foot says so until the drive is unloaded.")},
                false);
}

void TMainForm::btnLoadClick(int drive) {
  if (Mounts.Holding(drive) || Mounts.Changing(drive))
    return;
  const std::optional<QString> path = Dialogs.OpenFile(
      this, {QStringLiteral("Open"),
             {QStringLiteral("Disk Image Files (*.dsk)"), QStringLiteral("All Files (*)")},
             QStringLiteral("dsk"),
             Panels[drive]->ShownFile()});
  if (path)
    LoadImage(drive, *path);
}

std::unique_ptr<TImageFile> TMainForm::OpenForDrive(const QString& path, bool writeProtected,
                                                    std::string& reason) {
  return TImageFile::Open(QFile::encodeName(path).toStdString(), reason,
                          writeProtected ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
}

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

void TMainForm::LoadImage(int drive, const QString& chosen) {
  // Shown, said and remembered as the system writes paths (C:\disks\a.dsk on Windows).
  const QString path = QDir::toNativeSeparators(chosen);
  // A drop or a second Load while an image is on its way in waits for nothing: the drive is
  // taken.
  if (Mounts.Holding(drive) || Mounts.Changing(drive))
    return;
  bool protect = WriteProtect[drive];
  std::string reason;
  std::unique_ptr<TImageFile> image = OpenForDrive(path, protect, reason);
  // Served for writing, a read-only file would refuse every track the board writes; served
  // write-protected, the board sees a protected disk, as the operator meant. Read-only by its
  // mode, or a file this user may only read (another's, or on a read-only medium). One another
  // server serves write-protected opens for reading alone too, but is not read-only: who holds
  // it is said instead.
  if (!image && !protect && !TImageFile::RefusedAsLocked(reason) &&
      (MarkedReadOnly(path) || ReadableOnly(path))) {
    const bool yes = Dialogs.Ask(this, {QCoreApplication::applicationName(),
                                        QStringLiteral("The file is read-only: load it "
                                                       "write-protected?"),
                                        path});
    // The question's loop served the board, and a drop may have filled the drive meanwhile.
    if (!yes || Closing || Mounts.Holding(drive) || Mounts.Changing(drive))
      return;
    protect = true;
    image = OpenForDrive(path, protect, reason);
  }
  if (!image) {
    ShowFailure(QStringLiteral("Cannot open file ") + path, QString::fromStdString(reason) + ".");
    return;
  }
  MountInto(drive, std::move(image), path, protect, TMountOrigin::Window);
}

void TMainForm::MountInto(int drive, std::unique_ptr<TImageFile> image, const QString& path,
                          bool writeProtected, TMountOrigin origin) {
  // The panel shows the protection asked for at once; the drive has it once the change is made.
  WriteProtect[drive] = writeProtected;
  Panels[drive]->ShowWriteProtected(writeProtected);
  if (!Mounts.Holding(drive))
    Panels[drive]->ShowLoading(path);
  Mounts.Change(
      drive, std::move(image), {path.toStdString(), std::nullopt, writeProtected, origin, {}},
      [this, drive, path](const TMountChange& change) {
        Panels[drive]->ShowLoaded(path, DriveTable().MaxTrack(drive));
        // Another image is another disk; the same one with another protection keeps its news.
        if (!change.Before || !change.Now || change.Before->Id != change.Now->Id)
          WriteFailures[drive].clear();
        // Loaded as it is, whatever its size; what the board cannot have of it is said
        // once.
        const std::optional<std::string> note = ImageSizeNote(DriveTable().ImageSize(drive));
        ImageNotes[drive] = note ? QString::fromStdString(*note) : QString();
        StartNotes[drive].clear();
        NotReturned[drive].clear();
        ShowStatus();
      });
}

void TMainForm::ShowDriveMenu(int drive, const QPoint& where) {
  if (Closing)
    return;
  const TDrivePanel* panel = Panels[drive];
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("mnuDisk%1").arg(drive));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Each entry has its first letter as its key, for the keyboard.
  // Each choice runs once the menu is gone, as a click on the button would: a dialog it opens
  // must not open inside the menu's own handling of the mouse.
  auto later = [this](std::function<void()> job) {
    return [this, job = std::move(job)] {
      QMetaObject::invokeMethod(
          this,
          [this, job] {
            if (!Closing)
              job();
          },
          Qt::QueuedConnection);
    };
  };
  QAction* load = menu->addAction(QStringLiteral("&Load\u2026"), this, later([this, drive] {
                                    if (Panels[drive]->LoadButton()->isEnabled())
                                      btnLoadClick(drive);
                                  }));
  load->setEnabled(panel->LoadButton()->isEnabled());
  QAction* unload = menu->addAction(QStringLiteral("&Unload"), this, later([this, drive] {
                                      if (Panels[drive]->UnloadButton()->isEnabled())
                                        btnUnloadClick(drive);
                                    }));
  unload->setEnabled(panel->UnloadButton()->isEnabled());
  menu->addSeparator();
  QAction* blank = menu->addAction(QStringLiteral("&New blank image\u2026"), this,
                                   later([this, drive] { NewBlankImage(drive); }));
  // An image on its way in fills the drive, though its panel shows it empty until then.
  blank->setEnabled(panel->Empty() && !Mounts.Changing(drive));
  QAction* protect = menu->addAction(QStringLiteral("&Write-protect"));
  protect->setCheckable(true);
  protect->setChecked(WriteProtect[drive]);
  protect->setEnabled(!Mounts.Changing(drive));
  connect(protect, &QAction::toggled, this,
          later([this, drive, wanted = !WriteProtect[drive]] { SetWriteProtect(drive, wanted); }));
  menu->addSeparator();
  QAction* folder = menu->addAction(QStringLiteral("&Open the image's folder"), this,
                                    later([this, drive] { ShowImageFolder(drive); }));
  folder->setEnabled(!panel->ImagePath().isEmpty());
  menu->popup(where);
}

void TMainForm::NewBlankImage(int drive) {
  // Made only for a drive that takes it: none with an image, or with one on its way in.
  if (Mounts.Holding(drive) || Mounts.Changing(drive))
    return;
  QStringList filters;
  for (const int tracks : BlankImageTracks)
    filters << QStringLiteral("%1-track disk image, %2 bytes (*.dsk)")
                   .arg(QLocale().toString(tracks), QLocale().toString(BlankImageBytes(tracks)));
  // The 77-track disk is the board's usual one.
  const std::optional<TSaveAnswer> answer = Dialogs.SaveFile(
      this, {QStringLiteral("New blank image"), filters, 1, QStringLiteral("dsk"), {}});
  if (!answer || answer->Filter < 0 || answer->Filter >= static_cast<int>(BlankImageTracks.size()))
    return;
  // The dialog's loop served the board, and a drop may have filled the drive meanwhile.
  if (Closing || Mounts.Holding(drive) || Mounts.Changing(drive))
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
        ShowFailure(
            failure,
            QStringLiteral("Disk %1 holds that file; unload it first.").arg(holders.front()));
        return;
      }
    } else if (TImageFile::RefusedAsLocked(reason)) {
      ShowFailure(failure, QStringLiteral("The file is %1, which serves it; it is not replaced.")
                               .arg(QString::fromStdString(reason)));
      return;
    }
  }
  QString reason;
  if (!WriteBlankImage(path, BlankImageBytes(BlankImageTracks[answer->Filter]), reason)) {
    ShowFailure(failure, reason + ".");
    return;
  }
  LoadImage(drive, path);
}

void TMainForm::SetWriteProtect(int drive, bool on) {
  if (Mounts.Changing(drive) || WriteProtect[drive] == on)
    return;
  const std::optional<TMountedImage>& held = Mounts.Holding(drive);
  if (!held) {
    WriteProtect[drive] = on;
    Panels[drive]->ShowWriteProtected(on);
    return;
  }
  const QString path = Panels[drive]->ImagePath();
  std::string reason;
  std::unique_ptr<TImageFile> image = OpenForDrive(path, on, reason);
  if (!image) {
    QString detail = QString::fromStdString(reason) + ".";
    if (!on && MarkedReadOnly(path))
      detail += QStringLiteral(" The file is read-only, so the drive stays write-protected.");
    ShowFailure(QStringLiteral("Cannot open file ") + path, detail);
    return;
  }
  // Another file under the old name is not what the drive holds.
  if (image->Identity() != held->Id) {
    ShowFailure(QStringLiteral("Disk %1 keeps its protection: its image file %2 was deleted or "
                               "replaced while loaded")
                    .arg(drive)
                    .arg(path),
                QStringLiteral("Unload it and load the file again."));
    return;
  }
  MountInto(drive, std::move(image), path, on, TMountOrigin::Window);
}

void TMainForm::ShowImageFolder(int drive) {
  const QString path = Panels[drive]->ImagePath();
  if (path.isEmpty())
    return;
  // Said as the image's path is (C:\disks on Windows); QFileInfo gives forward slashes.
  const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
  if (!Dialogs.ShowFolder(folder))
    ShowFailure(QStringLiteral("Cannot show the folder ") + folder,
                QStringLiteral("The desktop offers no file manager to show it in."));
}

int TMainForm::EmptyPanelAt(const QPoint& at) const {
  for (int drive = 0; drive < PanelCount; ++drive)
    if (Panels[drive]->geometry().contains(at) && Panels[drive]->Empty())
      return drive;
  return -1;
}

std::optional<QString> TMainForm::DroppedImage(const QMimeData* data) {
  // One local file: a drive takes one image.
  if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
    return std::nullopt;
  return data->urls()[0].toLocalFile();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedImage(event->mimeData()))
    event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  // Only where a drop would load: on the panel of a drive without an image.
  if (DroppedImage(event->mimeData()) && EmptyPanelAt(event->position().toPoint()) >= 0)
    event->acceptProposedAction();
  else
    event->ignore();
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
        if (!Closing && Panels[drive]->Empty())
          LoadImage(drive, file);
      },
      Qt::QueuedConnection);
}

void TMainForm::btnUnloadClick(int drive) {
  // Pressed once is enough; the image may have to stay in for a track write still under way.
  Panels[drive]->ShowUnloading();
  TMountedImage by;
  by.Origin = TMountOrigin::Window;
  Mounts.Change(drive, nullptr, by, [this, drive](const TMountChange&) {
    Panels[drive]->ShowEmpty();
    ImageNotes[drive].clear();
    WriteFailures[drive].clear();
    ShowStatus();
  });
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
  // What each drive holds, for the next start, before the close empties them.
  std::vector<TRememberedDrive> drives(PanelCount);
  for (int drive = 0; drive < PanelCount; ++drive) {
    if (const std::optional<TMountedImage>& held = Mounts.Holding(drive))
      drives[drive].Image = QDir::toNativeSeparators(
          QFileInfo(QString::fromStdString(held->Shown)).absoluteFilePath());
    else
      drives[drive].Image = NotReturned[drive];
    drives[drive].WriteProtected = WriteProtect[drive];
  }
  Mounts.CloseAll();
  Line().Close();
  std::optional<int> speed;
  if (baudRates->currentIndex() >= 0)
    speed = baudRates->currentIndex();
  if (QString reason;
      !SaveSettings(ComName, speed, y(), x(), reason) || !SaveRememberedDrives(drives, reason))
    ShowFailure(reason);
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
  News.ShowNow({QMessageBox::Critical, QCoreApplication::applicationName(), message + ".", detail});
}

}  // namespace vorlane
