// The raised frame line drawn around each drive panel.
#pragma once

#include <QWidget>

namespace vorlane {

class TBevel : public QWidget {
  Q_OBJECT

 public:
  explicit TBevel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlane
