/*
 * Measures the frame as the window's rectangle less its client area, then converts from screen
 * pixels to Qt's logical ones.
 */
#include <windows.h>

#include <cmath>

#include "window_frame.h"

namespace vorlane {

QSize FrameAround(const QWidget& window) {
  // The window's own rectangles, borders and caption included, in the screen's pixels.
  const auto handle = reinterpret_cast<HWND>(window.internalWinId());
  RECT outer;
  RECT inner;
  // Without a native handle, or when either call fails, Qt's own figures serve.
  if (handle == nullptr || !GetWindowRect(handle, &outer) || !GetClientRect(handle, &inner))
    return window.frameGeometry().size() - window.size();
  const qreal ratio = window.devicePixelRatioF();
  // At a ratio of 1.5, 24 pixels become 16.
  auto logical = [ratio](LONG pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
  return QSize(logical((outer.right - outer.left) - (inner.right - inner.left)),
               logical((outer.bottom - outer.top) - (inner.bottom - inner.top)));
}

}  // namespace vorlane
