#include "fonts.h"

#include <QLabel>
#include <QStringList>

#include <algorithm>

namespace vorlane {

QFont FaceFont(const QString& family, int pixelSize, bool bold) {
  QFont font;
  // The labels and boxes were laid out for Arial's widths (the old "MS Sans Serif" is close to
  // them too). Liberation Sans and Arimo share those widths exactly, and Nimbus Sans shares
  // Helvetica's, which Arial copied; any of them keeps every caption inside its place. Pixel
  // sizes, not points, so the layout holds whatever the screen's resolution.
  font.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QLabel* Caption(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                const std::optional<QFont>& font) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  if (font)
    label->setFont(*font);
  const QSize fit = label->sizeHint();
  label->setGeometry(place.x(), place.y(), std::max(place.width(), fit.width()),
                     std::max(place.height(), fit.height()));
  return label;
}

}  // namespace vorlane
