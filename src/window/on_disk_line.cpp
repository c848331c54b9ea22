#include "on_disk_line.h"

#include <QEvent>

#include "on_disk.h"

namespace vorlane {

TOnDiskLine::TOnDiskLine(const TDriveServer& server, QWidget* parent)
    : QLabel(parent), Server(server) {
  Refresh();
}

void TOnDiskLine::Refresh() {
  const TOnDisk state = AllOnDisk(Server);
  const QString phrase = QString::fromStdString(OnDiskPhrase(state));
  if (phrase == text())
    return;
  setText(phrase);
  setAccessibleName(phrase);
  // White as the version while all is on the disk; a wait in yellow, a failure in red, to be
  // seen from across the room.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, state.AnyFailed()   ? QColor(255, 80, 80)
                                         : state.Waiting > 0 ? QColor(255, 215, 0)
                                                             : QColor(Qt::white));
  setPalette(colours);
  setToolTip(Detail());
}

QString TOnDiskLine::Detail() const {
  return QString::fromStdString(OnDiskDetail(AllOnDisk(Server), "Disk"));
}

bool TOnDiskLine::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip)
    setToolTip(Detail());
  return QLabel::event(event);
}

}  // namespace vorlane
