// The foot's word on the disk, under the version: whether every track the board was told is
// written is on the device ("all written", "2 tracks being written", "write failed"), so the
// operator knows when the power may go. The tooltip holds the whole of it, drive by drive with
// the time left, made when it is asked for so that the time is the time then.
#pragma once

#include <QLabel>

#include "drive_server.h"

namespace vorlane {

class TOnDiskLine final : public QLabel {
  Q_OBJECT

 public:
  TOnDiskLine(const TDriveServer& server, QWidget* parent);

  // What waits for the device changed.
  void Refresh();
  // The tooltip's text as it would be now.
  QString Detail() const;

 protected:
  bool event(QEvent* event) override;

 private:
  const TDriveServer& Server;
};

}  // namespace vorlane
