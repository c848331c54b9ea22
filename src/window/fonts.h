// The window's type faces at their pixel sizes, with stand-ins where the faces are missing.
#pragma once

#include <QFont>
#include <QString>

namespace vorlane {

// `family` when the system has it, else a sans-serif with the same widths where one is
// installed, at exactly `pixelSize` pixels.
QFont FaceFont(const QString& family, int pixelSize, bool bold = false);

}  // namespace vorlane
