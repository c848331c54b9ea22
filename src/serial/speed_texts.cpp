/*
 * Copies the Text of each LineSpeeds entry into a list, keeping the table's order.
 */
#include "speed_texts.h"

#include "line_speeds.h"

namespace vorlane {

QStringList BaudRateTexts() {
  QStringList texts;
  for (const TLineSpeed& speed : LineSpeeds)
    texts << QString::fromLatin1(speed.Text.data(), static_cast<qsizetype>(speed.Text.size()));
  return texts;
}

}  // namespace vorlane
