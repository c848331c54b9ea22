#include "window_state.h"

#include <algorithm>

#include "settings_place.h"
#include "settings_values.h"

namespace vorlane {

TWindowState LoadWindowState(int driveCount) {
  TWindowState state;
  state.Drives.resize(static_cast<std::size_t>(std::max(driveCount, 0)));
  if (!settings_place::StoreIsAFileOrNothing())
    return state;
  const auto store = settings_place::OpenStore();
  const TSettings four = ReadSettings(*store);
  state.ComName = four.ComName;
  state.BaudIndex = four.BaudIndex;
  state.FormTop = four.FormTop;
  state.FormLeft = four.FormLeft;
  state.Drives = ReadRememberedDrives(*store, driveCount);
  return state;
}

bool SaveWindowState(const TWindowState& state, QString& reason) {
  settings_place::TValues values;
  AddSettingsValues(values, state.ComName, state.BaudIndex, state.FormTop, state.FormLeft);
  AddDriveValues(values, state.Drives);
  return settings_place::WriteValues(values, reason);
}

}  // namespace vorlane
