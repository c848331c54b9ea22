#include "port_chooser.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QWidget>

#include "fonts.h"
#include "line_speeds.h"
#include "network_line_name.h"
#include "port_box.h"
#include "port_names.h"
#include "port_scan.h"
#include "speed_texts.h"

namespace vorlane {

TPortChooser::TPortChooser(QWidget& form, TLineOwner& line, TNewsBoxes& news,
                           TPortCandidates candidates)
    : Line(line),
      News(news),
      Candidates(candidates ? std::move(candidates) : [] { return QStringList{}; }) {
  Caption(&form, QStringLiteral("lblComPort"), QStringLiteral("COM Port"), {16, 16, 46, 13});
  ComPorts = new TPortBox(&form);
  ComPorts->setObjectName(QStringLiteral("ComPorts"));
  // A device the scan cannot find (a pseudo-terminal, a /dev/serial/by-id path) can be typed in;
  // Enter adds it to the list and opens it.
  ComPorts->setEditable(true);
  ComPorts->setInsertPolicy(QComboBox::InsertAtBottom);
  ComPorts->setGeometry(68, 16, 65, 21);

  Caption(&form, QStringLiteral("lblBaudRate"), QStringLiteral("Baud Rate"), {220, 16, 51, 13});
  baudRates = new QComboBox(&form);
  baudRates->setObjectName(QStringLiteral("baudRates"));
  baudRates->setEditable(true);
  // Typing picks one of the speeds by its text; any other text is no speed at all.
  baudRates->setInsertPolicy(QComboBox::NoInsert);
  baudRates->addItems(BaudRateTexts());
  baudRates->setGeometry(276, 12, 65, 21);

  // Only the operator's choice reopens the port: filling the lists at start-up, or clearing the
  // selection after a failed open, must not.
  connect(ComPorts, &QComboBox::activated, this, &TPortChooser::ComPortsChange);
  // Adapters come and go while the program runs; the list shows those present when it opens.
  connect(ComPorts, &TPortBox::aboutToShowPopup, this, &TPortChooser::RescanPorts);
  connect(baudRates, &QComboBox::activated, this, &TPortChooser::ComPortsChange);
  // Text typed into the speed box that names no speed is put back to the speed in use, on Enter
  // and when the box loses focus: the box never shows a speed the line is not at. Queued, so
  // that Enter on a speed's own text has chosen it first.
  connect(baudRates->lineEdit(), &QLineEdit::editingFinished, this, &TPortChooser::ShowSpeedInUse,
          Qt::QueuedConnection);

  // However the port was chosen (these lists, or another way in), the list shows the one in use;
  // but not over a name the operator is typing, which would be lost.
  Listener = Line.Listen([this](const TPortView&) {
    if (PortInUse() && !ComPorts->Editing())
      ShowPortInUse();
    emit StatusChanged();
  });
}

TPortChooser::~TPortChooser() {
  Line.Unlisten(Listener);
}

QComboBox* TPortChooser::PortList() const {
  return ComPorts;
}

void TPortChooser::Start(const QString& comName, std::optional<int> baudIndex) {
  Saved = comName;
  const int speed = baudIndex.value_or(-1);
  baudRates->setCurrentIndex(speed >= 0 && speed < baudRates->count() ? speed : -1);
  GetAvailableComPorts();
  if (PortNameStaysWithDevice(QFile::encodeName(Saved).toStdString())) {
    OpenChosenPort(TOpenFailure::Quiet);
    return;
  }
  SavedPortNotOpened = !Saved.isEmpty();
  ComPorts->setCurrentIndex(-1);
  emit StatusChanged();
}

QString TPortChooser::PortName() const {
  const std::string& chosen = Line.View().Name;
  return chosen.empty() ? Saved : QFile::decodeName(chosen.c_str());
}

std::optional<int> TPortChooser::BaudIndex() const {
  if (baudRates->currentIndex() < 0)
    return std::nullopt;
  return baudRates->currentIndex();
}

TPortStatus TPortChooser::Status() const {
  const TPortView& view = Line.View();
  return {PortName(), view.BitsPerSecond, view.State, view.Failure, SavedPortNotOpened};
}

void TPortChooser::GetAvailableComPorts() {
  // The port in use would be left out as busy; the scan leaves nothing open.
  Line.Close();
  const TPortScan scan = ScanPorts(Candidates(), PortName());
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  ComPorts->setCurrentIndex(scan.Selected);
}

void TPortChooser::RescanPorts() {
  // The port in use stays open and chosen; the scan would leave it out as busy.
  const bool inUse = PortInUse();
  QStringList candidates = Candidates();
  if (inUse)
    candidates.removeAll(PortName());
  const TPortScan scan = ScanPorts(candidates, PortName());
  ComPorts->clear();
  ComPorts->addItems(scan.Names);
  if (inUse)
    ShowPortInUse();
  else
    ComPorts->setCurrentIndex(scan.Selected);
}

void TPortChooser::ShowPortInUse() {
  const QString name = PortName();
  int at = ComPorts->findText(name);
  if (at < 0) {
    ComPorts->addItem(name);
    at = ComPorts->count() - 1;
  }
  ComPorts->setCurrentIndex(at);
}

bool TPortChooser::PortInUse() const {
  switch (Line.View().State) {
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

void TPortChooser::ComPortsChange() {
  OpenChosenPort(TOpenFailure::Report);
}

void TPortChooser::OpenChosenPort(TOpenFailure failure) {
  const QString name =
      ComPorts->currentIndex() >= 0 ? ComPorts->itemText(ComPorts->currentIndex()) : PortName();
  SavedPortNotOpened = false;
  const std::string chosen = QFile::encodeName(name).toStdString();
  const int speed = LineSpeedForIndex(baudRates->currentIndex());
  // The saved port at start-up is waited for, quietly, as it may be plugged in after the window
  // started; so is a port already awaited whose speed the operator changes. Any other choice of
  // the operator's is tried once. Every failed choice of the operator's gets its box: at once,
  // or (PortFailed) for a line that connects, should it fail before it is ever open.
  const TPortView& was = Line.View();
  const bool awaited =
      (was.State == TPortState::Waiting || was.State == TPortState::Lost) && was.Name == chosen;
  OpeningQuietly = failure == TOpenFailure::Quiet;
  std::string reason;
  Line.Open({chosen, speed, OpeningQuietly || awaited}, reason);
  OpeningQuietly = false;
  if (failure == TOpenFailure::Report && Line.View().State == TPortState::Waiting)
    ShowOpenFailure(chosen, Line.View().Failure);
  // Shown even when it is no entry of the list (a path typed in, a saved pseudo-terminal).
  if (PortInUse())
    ShowPortInUse();
  if (Line.View().State != TPortState::Open)
    emit ServingStopped();
  emit StatusChanged();
}

void TPortChooser::PortFailed(const std::string& name, const TPortFailure& why) {
  ComPorts->setCurrentIndex(-1);
  emit ServingStopped();
  if (!OpeningQuietly)
    ShowOpenFailure(name, why);
  emit StatusChanged();
}

void TPortChooser::ShowOpenFailure(const std::string& name, const TPortFailure& why) {
  const QString detail =
      QStringLiteral("%1: %2.").arg(PortName(), QString::fromStdString(why.Reason));
  // A port that fails to open or to take the speed may be one whose driver refuses the speed;
  // one that is not there is not, nor is a network line, which has no driver and no speed.
  if (IsNetworkLineName(name))
    ShowPortNews(QStringLiteral("The network line cannot be opened."), detail);
  else if (why.Problem == TPortProblem::NotFound)
    ShowPortNews(QStringLiteral("COM Port not found."), detail);
  else
    ShowPortNews(QStringLiteral("COM Port error. Baud rate may not be supported."), detail);
}

void TPortChooser::ShowPortNews(const QString& headline, const QString& detail) {
  News.ShowPortError({QMessageBox::Critical, QStringLiteral("Error"), headline, detail});
}

void TPortChooser::ShowSpeedInUse() {
  const int index = baudRates->currentIndex();
  baudRates->setEditText(index >= 0 ? baudRates->itemText(index) : QString());
}

void TPortChooser::PortLost(const std::string& reason, bool reopening) {
  // The port stays chosen and shown: the server opens it again by itself once it is back,
  // unless its name may by then be another program's terminal. Nothing is served meanwhile, so
  // no lamp says otherwise.
  emit ServingStopped();
  ShowPortNews(
      QStringLiteral("COM Port lost."),
      QStringLiteral("%1: %2. %3")
          .arg(PortName(),
               reason.empty() ? QStringLiteral("the port failed") : QString::fromStdString(reason),
               reopening ? QStringLiteral("It is opened again as soon as it is back.")
                         : QStringLiteral("A pseudo-terminal's name may next belong to another "
                                          "program's terminal, so it is not opened again by "
                                          "itself: choose it again once it is back.")));
  emit StatusChanged();
}

void TPortChooser::PortBack() {
  // The box about its loss, if still open, must not go on saying the port is gone.
  News.PortNewsChanged({QMessageBox::Information, QCoreApplication::applicationName(),
                        QStringLiteral("COM Port back."),
                        QStringLiteral("%1 is open again and served at %2 bps.")
                            .arg(PortName())
                            .arg(Line.View().BitsPerSecond)});
  if (!ComPorts->Editing())
    ShowPortInUse();
  emit StatusChanged();
}

}  // namespace vorlane
