/*
 * Keeps the position between 0 and the maximum at every change, so painting only has to scale it
 * to the width.
 */
#include "gauge.h"

#include <QPainter>

#include <algorithm>

namespace vorlane {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
}

void TGauge::SetValue(int value) {
  value = std::clamp(value, 0, Highest);
  if (value == Position)
    return;
  Position = value;
  update();
}

void TGauge::SetMaximum(int maximum) {
  Highest = std::max(maximum, 0);
  Position = std::min(Position, Highest);
  update();
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (Highest <= 0 || Position <= 0)
    return;
  // Multiplying first, in 64 bits, avoids overflow and keeps the fraction: 261 wide at 38 of 76
  // fills 130.
  const int filled = static_cast<int>(static_cast<qint64>(width()) * Position / Highest);
  painter.fillRect(QRect(0, 0, filled, height()), QColor(0, 255, 0));
}

}  // namespace vorlane
