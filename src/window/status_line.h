// The window's foot: where its port stands and what the last image loaded holds, in a few lines
// of small white text under the drive panels. A port's full name has no spaces to break at, so
// lines break anywhere rather than run out of the window; what does not fit is in the tooltip.
#pragma once

#include <QString>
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

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString Shown;
  std::function<QString()> Detail;
};

}  // namespace vorlane
