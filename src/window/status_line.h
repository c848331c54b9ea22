// The window's foot: where its port stands and what the last image loaded holds, in a few lines
// of small white text under the drive panels. A port's full name has no spaces to break at, so
// lines break anywhere rather than run out of the window; what does not fit is in the tooltip.
#pragma once

#include <QString>
#include <QWidget>

namespace vorlane {

class TStatusLine final : public QWidget {
  Q_OBJECT

 public:
  explicit TStatusLine(QWidget* parent = nullptr);

  const QString& Text() const { return Shown; }
  void SetText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString Shown;
};

}  // namespace vorlane
