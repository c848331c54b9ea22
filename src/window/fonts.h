// The window's type faces at their pixel sizes, with stand-ins where the faces are missing.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace vorlane {

// `family` when the system has it, else a sans-serif with the same widths where one is
// installed, at exactly `pixelSize` pixels.
QFont FaceFont(const QString& family, int pixelSize, bool bold = false);

// A caption named `name` at `place`, in `font` or its parent's. It keeps its place and grows to
// fit its text, as the sizes it was given are those of its text in the original face: a
// stand-in face a pixel wider must not cut a letter off.
QLabel* Caption(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                const std::optional<QFont>& font = std::nullopt);

}  // namespace vorlane
