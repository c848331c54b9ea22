// What a drive's panel shows, made from what its drive holds alone: the image served now, and
// what is on its way in while a change waits for a track write. The panel keeps no drive state
// of its own, so it cannot come to disagree with the drive.
#pragma once

#include <QString>

#include <optional>

#include "drive_mounts.h"

namespace vorlane {

struct TPanelView {
  // The image's whole path, as the file box shows it shortened; empty for none.
  QString File;
  bool LoadEnabled = true;
  bool UnloadEnabled = false;
  // The lock: the protection the drive is served with; for an empty drive, what its next image
  // gets.
  bool WriteProtected = false;
  bool operator==(const TPanelView&) const = default;
};

// `held` is what the drive serves, `next` what it holds once the `changing` changes are made,
// `nextProtect` the window's own choice for an empty drive's next image. While a change waits,
// neither button takes a click (once is enough), and a loaded drive shows the protection it is
// served with until the change is made; an empty drive shows the image on its way in, and the
// protection that image comes with.
TPanelView PanelView(const std::optional<TMountedImage>& held, bool changing,
                     const std::optional<TMountedImage>& next, bool nextProtect);

}  // namespace vorlane
