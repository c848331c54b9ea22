// A round signal lamp: a filled circle in its colour, centred in its box.
#pragma once

#include <QColor>
#include <QWidget>

namespace vorlane {

class TLamp : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor color READ Color WRITE SetColor)

 public:
  static QColor Off() { return QColor(128, 128, 128); }
  static QColor On() { return QColor(255, 0, 0); }

  explicit TLamp(QWidget* parent = nullptr);

  QColor Color() const { return Brush; }
  // Every activity report sets all eight lamps; only a real change costs a repaint.
  void SetColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor Brush = Off();
};

}  // namespace vorlane
