// The window's top strip: the port list and the speed box, and what the operator is told of the
// port. It chooses the port through the owner of the line and shows the owner's one view of it:
// the port in use is the one the view names, however it was chosen, so a change of speed
// reopens that port. A choice that fails, and a port lost, get their box by cause; the form
// hears only that the port's state changed (for its foot) and that nothing is served (for its
// lamps).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "line_owner.h"
#include "news_boxes.h"
#include "port_status.h"

class QComboBox;
class QWidget;

namespace vorlane {

class TPortBox;

// Where the port list's names come from: the system's serial ports, or a test's own list.
using TPortCandidates = std::function<QStringList()>;

class TPortChooser final : public QObject {
  Q_OBJECT

 public:
  // Makes the two lists and their captions on `form`, at their places; the form and the owner
  // of the line outlive this.
  TPortChooser(QWidget& form, TLineOwner& line, TNewsBoxes& news, TPortCandidates candidates);
  ~TPortChooser() override;

  QComboBox* PortList() const;
  QComboBox* SpeedList() const { return baudRates; }

  // The settings' port and speed (an index outside the list selects none), the list filled and
  // the port opened: quietly, and waited for, as it may be plugged in after the window started.
  // A saved pseudo-terminal's name is not opened at all: since the last run the system may have
  // given its number to another program's terminal, which opening would take over.
  void Start(const QString& comName, std::optional<int> baudIndex);
  // Fills the list with the ports found, choosing the saved one; nothing is open meanwhile.
  void GetAvailableComPorts();
  // The operator's choice in either list: the port opens at the speed, once, its failure said.
  void ComPortsChange();

  // The port as the view names it, or as saved while none has been chosen; it stays when
  // opening it fails.
  QString PortName() const;
  // The speed chosen, if one is.
  std::optional<int> BaudIndex() const;
  // The foot's words for the port come from this.
  TPortStatus Status() const;

  // The owner's news of the port, as the server's events give it.
  void PortLost(const std::string& reason, bool reopening);
  void PortBack();
  void PortFailed(const std::string& name, const TPortFailure& why);

 signals:
  // The port's state or name changed: the foot says it anew.
  void StatusChanged();
  // Nothing is served: no lamp may say otherwise.
  void ServingStopped();

 private:
  // Whether a failed open is worth a box: not while the saved port is tried at start-up, since
  // it may simply be gone since the last run.
  enum class TOpenFailure { Report, Quiet };
  // Opens the port chosen in the lists; a failure clears the port list's selection.
  void OpenChosenPort(TOpenFailure failure);
  // A port is in use or tried: open, connecting, or retried.
  bool PortInUse() const;
  // Fills the port list with the ports present now, keeping the one in use chosen.
  void RescanPorts();
  // Selects the port in use in the list, adding it when the scan did not find it.
  void ShowPortInUse();
  // The speed box shows the speed in use, not text typed into it that is no speed.
  void ShowSpeedInUse();
  // The port box for a choice of the operator's that did not open, by its cause.
  void ShowOpenFailure(const std::string& name, const TPortFailure& why);
  void ShowPortNews(const QString& headline, const QString& detail);

  TLineOwner& Line;
  TNewsBoxes& News;
  TPortCandidates Candidates;
  int Listener = 0;
  // The settings' port, until the owner's view names one.
  QString Saved;
  // The saved port was a pseudo-terminal's number, left alone at start-up.
  bool SavedPortNotOpened = false;
  // The saved port is being opened at start-up: a failure then is worth no box.
  bool OpeningQuietly = false;
  TPortBox* ComPorts = nullptr;
  QComboBox* baudRates = nullptr;
};

}  // namespace vorlane
