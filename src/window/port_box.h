// The port list: an editable drop-down that says when it is about to open, so its entries can be
// the ports present at that moment, and whose list is as wide as its longest entry although the
// box itself is narrow. Not being edited, the box shows the end of a long name, where ports
// differ, marked as an end; the tooltip and the window's foot have the whole name.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>

namespace vorlane {

// What a box `room` pixels wide shows of a port's name, as `width` measures a text: the whole
// name where it fits; else "…" and as much of its end as fits, from the first separator ('/',
// '\', ':') within that end where there is one, so the part that tells ports apart (ttyUSB1, a
// network line's port number) shows whole rather than cut.
QString PortNameEnd(const QString& name, int room, const std::function<int(const QString&)>& width);

class TPortBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit TPortBox(QWidget* parent = nullptr);

  void showPopup() override;
  // The operator is editing the name: from a click or a key in the box until Enter or the focus
  // leaving it.
  bool Editing() const;
  // What the box shows: the whole name while it is edited, else PortNameEnd of it.
  QString Shown() const;

 signals:
  // Just before the list opens: the time to fill it anew.
  void aboutToShowPopup();
};

}  // namespace vorlane
