// The port list: an editable drop-down that says when it is about to open, so its entries can be
// the ports present at that moment, and whose list is as wide as its longest entry although the
// box itself is narrow.
#pragma once

#include <QComboBox>

namespace vorlane {

class TPortBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit TPortBox(QWidget* parent = nullptr);

  void showPopup() override;

 signals:
  // Just before the list opens: the time to fill it anew.
  void aboutToShowPopup();
};

}  // namespace vorlane
