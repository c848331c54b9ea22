#include "bevel.h"

#include <QPainter>

namespace vorlane {

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
  // The frame only decorates; clicks belong to the controls inside it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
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
