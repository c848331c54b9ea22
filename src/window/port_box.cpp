#include "port_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFrame>

#include <algorithm>

namespace vorlane {

namespace {

bool Separator(QChar c) {
  return c == u'/' || c == u'\\' || c == u':';
}

// The box's text field. It keeps the whole name as its text, for editing and for whoever reads
// the box; only its picture, until the operator clicks or types into it, is the name's end. The
// window starts with the focus here, so having the focus is not yet editing.
class TPortLine final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  // The room the text has, as QLineEdit lays it out.
  QRect TextRoom() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit's own margin on each side of its text.
    constexpr int Margin = 2;
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
        .marginsRemoved(textMargins())
        .adjusted(Margin, 0, -Margin, 0);
  }

  bool IsEditing() const { return Editing; }

  QString Shown() const {
    if (Editing)
      return text();
    const QFontMetrics metrics = fontMetrics();
    return PortNameEnd(text(), TextRoom().width(),
                       [&metrics](const QString& part) { return metrics.horizontalAdvance(part); });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    StartEditing();
    QLineEdit::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    StartEditing();
    QLineEdit::keyPressEvent(event);
    // Enter chooses the name: the edit is over, though the focus stays.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      Editing = false;
      update();
    }
  }
  void focusOutEvent(QFocusEvent* event) override {
    Editing = false;
    QLineEdit::focusOutEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    const QString shown = Shown();
    if (shown == text()) {
      QLineEdit::paintEvent(event);
      return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRoom(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }

 private:
  void StartEditing() {
    if (Editing)
      return;
    Editing = true;
    update();
  }
  bool Editing = false;
};

}  // namespace

QString PortNameEnd(const QString& name, int room,
                    const std::function<int(const QString&)>& width) {
  if (width(name) <= room)
    return name;
  const QString mark(u'\u2026');
  // The longest end that fits beside the mark, never starting inside a character.
  qsizetype from = name.size();
  for (qsizetype at = name.size() - 1; at > 0; --at) {
    if (name[at].isLowSurrogate())
      continue;
    if (width(mark + name.mid(at)) > room)
      break;
    from = at;
  }
  for (qsizetype at = from; at < name.size(); ++at)
    if (Separator(name[at]))
      return mark + name.mid(at);
  return mark + name.mid(from);
}

TPortBox::TPortBox(QWidget* parent) : QComboBox(parent) {
  setLineEdit(new TPortLine(this));
  // The whole name where the box has room for a few letters of it.
  connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

bool TPortBox::Editing() const {
  const auto* line = dynamic_cast<const TPortLine*>(lineEdit());
  return line && line->IsEditing();
}

QString TPortBox::Shown() const {
  if (const auto* line = dynamic_cast<const TPortLine*>(lineEdit()))
    return line->Shown();
  return currentText();
}

void TPortBox::showPopup() {
  emit aboutToShowPopup();
  int widest = 0;
  const QFontMetrics metrics(view()->font());
  for (int i = 0; i < count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  // Room for the scroll bar and the item's own margins beside the text.
  view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  QComboBox::showPopup();
}

}  // namespace vorlane
