/*
 * Takes the frame from Qt's geometry: outer size minus inner size.
 */
#include "window_frame.h"

namespace vorlane {

QSize FrameAround(const QWidget& window) {
  return window.frameGeometry().size() - window.size();
}

}  // namespace vorlane
