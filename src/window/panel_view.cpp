/*
 * Maps a drive's state to its panel's contents; a held image outranks one coming in.
 */
#include "panel_view.h"

namespace vorlane {

TPanelView PanelView(const std::optional<TMountedImage>& held, bool changing,
                     const std::optional<TMountedImage>& next, bool nextProtect) {
  if (held)
    return {QString::fromStdString(held->Shown), false, !changing, held->WriteProtected};
  if (changing && next)
    return {QString::fromStdString(next->Shown), false, false, next->WriteProtected};
  // A change with no next image also ends here, with both buttons off.
  return {QString(), !changing, false, nextProtect};
}

}  // namespace vorlane
