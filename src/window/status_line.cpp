#include "status_line.h"

#include <QEvent>
#include <QPainter>
#include <QTextOption>

namespace vorlane {

TStatusLine::TStatusLine(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
}

void TStatusLine::SetText(const QString& text) {
  if (text == Shown)
    return;
  Shown = text;
  setToolTip(text);
  setAccessibleName(text);
  update();
}

QString TStatusLine::ToolTipText() const {
  const QString detail = Detail ? Detail() : QString();
  return detail.isEmpty() ? Shown : Shown + QStringLiteral("\n\n") + detail;
}

bool TStatusLine::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip)
    setToolTip(ToolTipText());
  return QWidget::event(event);
}

void TStatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.drawText(QRectF(rect()), Shown, option);
}

}  // namespace vorlane
