#include "bevel.h"

#include <QPainter>

namespace vorlane {

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
  // The frame only decorates. It takes no clicks away from anyone: one on the frame itself does
  // nothing, and one on a control inside it reaches that control. (Qt's attribute for a widget
  // the mouse passes through would pass through its children too, buttons and all.)
  setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A light line over a dark one, offset by a pixel, reads as a ridge standing out of the window.
  painter.setPen(QColor(128, 128, 128));
  painter.drawRect(1, 1, width() - 2, height() - 2);
  painter.setPen(Qt::white);
  painter.drawRect(0, 0, width() - 2, height() - 2);
}

}  // namespace vorlane
