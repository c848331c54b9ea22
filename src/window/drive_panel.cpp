#include "drive_panel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <array>

#include "fonts.h"
#include "gauge.h"
#include "lamp.h"

namespace vorlane {

namespace {

const QString MainFace = QStringLiteral("MS Sans Serif");
const QString TitleFace = QStringLiteral("Arial");

// Top edges, in the window, of each panel's rows, drive 0 to 3; left edges and sizes are the same
// in every panel.
struct TPanelRows {
  int Frame, Title, Caption, TrackBox, Gauge, FileBox, Buttons, Lamps;
};
constexpr std::array<TPanelRows, TDrivePanel::Count> PanelRows{{
    {48, 56, 60, 60, 62, 80, 108, 112},
    {164, 172, 176, 176, 176, 196, 224, 228},
    {280, 288, 292, 292, 294, 312, 340, 344},
    {396, 408, 412, 412, 414, 432, 460, 464},
}};
constexpr int FrameLeft = 12;

QString Numbered(const char* prefix, int drive) {
  return QString::fromLatin1(prefix) + QString::number(drive);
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
  // A right-click on it is a right-click on the panel: the drive's menu, not the box's own.
  box->setContextMenuPolicy(Qt::NoContextMenu);
  return box;
}

// The colour of a protected drive's file name.
const QColor ProtectedText(160, 0, 0);

// A padlock, drawn rather than taken from a font or a theme, so it looks the same on every
// system and needs no file.
QIcon LockIcon() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter paint(&picture);
  paint.setRenderHint(QPainter::Antialiasing);
  paint.setPen(QPen(ProtectedText, 2));
  paint.setBrush(Qt::NoBrush);
  paint.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
  paint.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
  paint.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
  paint.setPen(Qt::NoPen);
  paint.setBrush(ProtectedText);
  paint.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
  return QIcon(picture);
}

}  // namespace

TDrivePanel::TDrivePanel(int drive, QWidget* form) : TBevel(form), DriveNumber(drive) {
  const TPanelRows& row = PanelRows[drive];
  setObjectName(Numbered("bvlDisk", drive));
  setGeometry(FrameLeft, row.Frame, 477, 105);
  // Every place below is the one it has in the window, moved into the panel.
  auto at = [&](int left, int top, int width, int height) {
    return QRect(left - FrameLeft, top - row.Frame, width, height);
  };
  const QFont label = FaceFont(MainFace, 13);

  Caption(this, Numbered("lblDisk", drive), Numbered("Disk ", drive), at(28, row.Title, 57, 22),
          FaceFont(TitleFace, 19, true));
  Caption(this, Numbered("lblTrack", drive), QStringLiteral("Track"), at(128, row.Caption, 35, 16),
          label);

  txtTrack = ReadOnlyBox(this, Numbered("txtTrack", drive),
                         at(168, row.TrackBox, 37, drive == 0 ? 25 : 24));
  txtTrack->setFrame(false);
  // Level with the "Track" caption beside it, whose box starts at the same top.
  txtTrack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  txtTrack->setFont(FaceFont(MainFace, 13, true));
  QPalette onBlack = txtTrack->palette();
  onBlack.setColor(QPalette::Base, Qt::black);
  onBlack.setColor(QPalette::Text, Qt::white);
  txtTrack->setPalette(onBlack);

  trkGraph = new TGauge(this);
  trkGraph->setObjectName(Numbered("trkGraph", drive));
  trkGraph->setAccessibleName(Numbered("Track gauge, disk ", drive));
  trkGraph->SetMaximum(InitialGaugeMaximum);
  trkGraph->setGeometry(at(208, row.Gauge, 261, 12));

  txtFile = ReadOnlyBox(this, Numbered("txtFile", drive), at(28, row.FileBox, 441, 21));
  PlainFile = txtFile->palette();
  Lock = new QAction(LockIcon(), QStringLiteral("Write-protected"), txtFile);
  Lock->setObjectName(Numbered("actLock", drive));
  Lock->setToolTip(
      QStringLiteral("Write-protected: the board's track writes to this drive are "
                     "refused"));

  btnLoad = new QPushButton(QStringLiteral("Load"), this);
  btnLoad->setObjectName(Numbered("btnLoad", drive));
  btnLoad->setGeometry(at(32, row.Buttons, 45, 25));
  connect(btnLoad, &QPushButton::clicked, this, [this] { emit LoadClicked(DriveNumber); });

  btnUnload = new QPushButton(QStringLiteral("Unload"), this);
  btnUnload->setObjectName(Numbered("btnUnload", drive));
  btnUnload->setGeometry(at(84, row.Buttons, 45, 25));
  btnUnload->setEnabled(false);
  connect(btnUnload, &QPushButton::clicked, this, [this] { emit UnloadClicked(DriveNumber); });
  btnLoad->installEventFilter(this);
  btnUnload->installEventFilter(this);

  Caption(this, Numbered("lblEnable", drive), QStringLiteral("Disk Enable"),
          at(160, row.Lamps, 73, 16), label);
  ledEnable = new TLamp(this);
  ledEnable->setObjectName(Numbered("ledEnable", drive));
  ledEnable->setAccessibleName(Numbered("Disk Enable lamp, disk ", drive));
  ledEnable->setGeometry(at(236, row.Lamps, 21, 17));

  Caption(this, Numbered("lblHead", drive), QStringLiteral("Head Load"), at(288, row.Lamps, 68, 16),
          label);
  ledHead = new TLamp(this);
  ledHead->setObjectName(Numbered("ledHead", drive));
  ledHead->setAccessibleName(Numbered("Head Load lamp, disk ", drive));
  ledHead->setGeometry(at(360, row.Lamps, 21, 17));
}

QString TDrivePanel::ShortenFileName(const QString& path) {
  constexpr qsizetype Longest = 78;
  constexpr qsizetype Kept = 36;
  // Counted in characters, not UTF-16 units, so a cut never splits a character in two.
  const QList<uint> characters = path.toUcs4();
  if (characters.size() <= Longest)
    return path;
  const QList<uint> head = characters.first(Kept);
  const QList<uint> tail = characters.last(Kept);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) +
         QStringLiteral("...") +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

QString TDrivePanel::ShownFile() const {
  return txtFile->text();
}

void TDrivePanel::Show(const TPanelView& view) {
  txtFile->setText(ShortenFileName(view.File));
  btnLoad->setEnabled(view.LoadEnabled);
  btnUnload->setEnabled(view.UnloadEnabled);
  ShowWriteProtected(view.WriteProtected);
}

void TDrivePanel::ShowGaugeMaximum(int maximum) {
  trkGraph->SetMaximum(maximum);
}

void TDrivePanel::ClearActivity() {
  txtTrack->clear();
  trkGraph->SetValue(0);
  ledEnable->SetColor(TLamp::Off());
  ledHead->SetColor(TLamp::Off());
}

void TDrivePanel::ShowTrack(int track) {
  // A leading space below 10 keeps the digits of a moving head from jumping sideways.
  txtTrack->setText((track < 10 ? QStringLiteral(" ") : QString()) + QString::number(track));
  trkGraph->SetValue(track);
}

void TDrivePanel::ShowWriteProtected(bool on) {
  if (on == Protected)
    return;
  Protected = on;
  QPalette colours = PlainFile;
  if (on)
    colours.setColor(QPalette::Text, ProtectedText);
  txtFile->setPalette(colours);
  if (on)
    txtFile->addAction(Lock, QLineEdit::TrailingPosition);
  else
    txtFile->removeAction(Lock);
  txtFile->setToolTip(on ? Lock->toolTip() : QString());
}

void TDrivePanel::contextMenuEvent(QContextMenuEvent* event) {
  emit MenuAsked(DriveNumber, event->globalPos());
  event->accept();
}

bool TDrivePanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu && (watched == btnLoad || watched == btnUnload)) {
    emit MenuAsked(DriveNumber, static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  return TBevel::eventFilter(watched, event);
}

void TDrivePanel::ShowEnable(const QColor& color) {
  ledEnable->SetColor(color);
}

void TDrivePanel::ShowHead(const QColor& color) {
  ledHead->SetColor(color);
}

}  // namespace vorlane
