// A horizontal bar gauge: lime from the left on white, no border and no text.
#pragma once

#include <QWidget>

namespace vorlane {

class TGauge : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int value READ Value WRITE SetValue)
  Q_PROPERTY(int maximum READ Maximum WRITE SetMaximum)

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int Value() const { return Position; }
  int Maximum() const { return Highest; }

  // A value past the maximum is held at the maximum, so the bar shows full; the board may ask
  // for tracks the image's size does not suggest.
  void SetValue(int value);
  // Lowers the value too when it lies above the new maximum.
  void SetMaximum(int maximum);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int Position = 0;
  int Highest = 100;
};

}  // namespace vorlane
