#include "lamp.h"

#include <QPainter>

#include <algorithm>

namespace vorlane {

TLamp::TLamp(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
}

void TLamp::SetColor(const QColor& color) {
  if (color == Brush)
    return;
  Brush = color;
  update();
}

void TLamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A circle in a box that is not square, as the lamps are 21 wide and 17 high: the diameter is
  // the shorter side, less one pixel for the outline.
  const int diameter = std::min(width(), height()) - 1;
  const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Brush);
  painter.drawEllipse(circle);
}

}  // namespace vorlane
