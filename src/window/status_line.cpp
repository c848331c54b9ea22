/*
 * Draws a text in as many whole lines as the widget's height holds. SetText stores it and asks for
 * a repaint; paintEvent draws what ShownLines gets from Fitted for the current font and size, so a
 * resize needs no state updated. The tooltip is rebuilt from the stored text and the detail
 * callback.
 */
#include "status_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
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
  // This must come before QWidget::event, which shows the tooltip the widget holds by then.
  if (event->type() == QEvent::ToolTip)
    setToolTip(ToolTipText());
  return QWidget::event(event);
}

QStringList TStatusLine::Fitted(const QString& text, const QFont& font, int width, int lines) {
  if (lines <= 0 || width <= 0 || text.isEmpty())
    return {};
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Each line as laid out, and where in the text its paragraph begins.
  struct TLine {
    QString Text;
    qsizetype At;
  };
  std::vector<TLine> laid;
  qsizetype paragraphAt = 0;
  for (const QString& paragraph : text.split(u'\n')) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width decides how much text the line takes, so textLength is right only after this.
      line.setLineWidth(width);
      laid.push_back({paragraph.mid(line.textStart(), line.textLength()).trimmed(),
                      paragraphAt + line.textStart()});
    }
    layout.endLayout();
    // The 1 is the newline that split removed: in "ab\ncd" the second paragraph begins at 3.
    paragraphAt += paragraph.size() + 1;
  }
  QStringList fitted;
  if (laid.size() <= static_cast<std::size_t>(lines)) {
    for (const TLine& line : laid)
      fitted << line.Text;
    return fitted;
  }
  for (int at = 0; at < lines - 1; ++at)
    fitted << laid[static_cast<std::size_t>(at)].Text;
  // The rest on one line, its paragraphs run together.
  const QString rest =
      text.mid(laid[static_cast<std::size_t>(lines - 1)].At).replace(u'\n', u' ').simplified();
  // Where even that is too wide, it ends in "…" (the tooltip has all of it).
  fitted << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
  return fitted;
}

QStringList TStatusLine::ShownLines() const {
  // Whole-number division drops a partial line: height 50 at spacing 16 gives 3, and less than one
  // spacing gives 0, so nothing is drawn.
  return Fitted(Shown, font(), width(), height() / QFontMetrics(font()).lineSpacing());
}

void TStatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics(font());
  int top = 0;
  for (const QString& line : ShownLines()) {
    painter.drawText(QRect(0, top, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                     line);
    top += metrics.lineSpacing();
  }
}

}  // namespace vorlane
