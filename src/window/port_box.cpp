#include "port_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>

#include <algorithm>

namespace vorlane {

TPortBox::TPortBox(QWidget* parent) : QComboBox(parent) {
  // The whole name where the box has room for a few letters of it.
  connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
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
