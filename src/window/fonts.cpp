#include "fonts.h"

#include <QStringList>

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

}  // namespace vorlane
