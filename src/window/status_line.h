// The window's foot: where its port stands and what the images loaded hold that is not served,
// in a few lines of small white text under the drive panels. It never shows part of a line: the
// text is fitted to the whole lines its room has, the port's line first, and where it does not
// all fit, the last line shown ends in "…" and the tooltip has all of it. A port's full name has
// no spaces to break at, so lines break anywhere rather than run out of the window.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace vorlane {

class TStatusLine final : public QWidget {
  Q_OBJECT

 public:
  explicit TStatusLine(QWidget* parent = nullptr);

  const QString& Text() const { return Shown; }
  void SetText(const QString& text);
  // What the tooltip says after the text, asked for each time the tooltip is shown, so that
  // figures that change by the second (the server's answer times) are never stale.
  void SetDetail(std::function<QString()> detail) { Detail = std::move(detail); }
  // The text and the detail, as the tooltip shows them.
  QString ToolTipText() const;
  // The lines drawn now.
  QStringList ShownLines() const;

  // `text` (its paragraphs separated by "\n") broken into lines no wider than `width` in `font`,
  // at most `lines` of them: as laid out where all fit; else the first lines - 1 as laid out and
  // a last one that holds the rest, run together, or as much of it as fits and "…".
  static QStringList Fitted(const QString& text, const QFont& font, int width, int lines);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString Shown;
  std::function<QString()> Detail;
};

}  // namespace vorlane
