#include "screen_place.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vorlane {

namespace {

// A title bar's worth of the window must show for the operator to reach it.
constexpr int GripHeight = 30;
constexpr int GripWidth = 100;

}  // namespace

QPoint OnSomeScreen(std::int64_t left, std::int64_t top, const QSize& size) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    // In 64 bits: a damaged setting near the integer limit must not wrap round onto a screen.
    const bool reachable = left + GripWidth > area.left() && left < area.right() - GripWidth &&
                           top + GripHeight > area.top() && top < area.bottom() - GripHeight;
    if (reachable)
      return QPoint(static_cast<int>(left), static_cast<int>(top));
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary)
    return QPoint(200, 200);
  // Off every screen (a monitor that is gone): onto the primary one, as near as it fits.
  const QRect area = primary->availableGeometry();
  const std::int64_t x = std::clamp<std::int64_t>(
      left, area.left(), std::max(area.left(), area.right() - size.width()));
  const std::int64_t y = std::clamp<std::int64_t>(
      top, area.top(), std::max(area.top(), area.bottom() - size.height()));
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace vorlane
