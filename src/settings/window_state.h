// All the window remembers between runs, read once at the start and written once at the close:
// the four values (settings_store.h) and what each drive held (remembered_drives.h), in the one
// section they share.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "remembered_drives.h"

namespace vorlane {

struct TWindowState {
  // Read: the stored value or its default. Written: "ComName" only when not empty, "BaudIndex"
  // only when there is one (a close with no speed chosen leaves the stored index as it is).
  QString ComName = QStringLiteral("COM1");
  std::optional<int> BaudIndex = 0;
  int FormTop = 200;
  int FormLeft = 200;
  std::vector<TRememberedDrive> Drives;
};

// The four values as LoadSettings reads them and drives 0 to driveCount - 1 as
// LoadRememberedDrives does, from one opening of the store; BaudIndex is always there.
TWindowState LoadWindowState(int driveCount);

// The four values, then each drive's two, as one write that lands whole or not at all: on
// failure the store holds what it held before, and `reason` is the operator's message as
// SaveSettings gives it (naming "ComName" when the port's name was to be written).
[[nodiscard]] bool SaveWindowState(const TWindowState& state, QString& reason);

}  // namespace vorlane
