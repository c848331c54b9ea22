// How much the frame adds to the window's inside, as the system counts a window's size.
#pragma once

#include <QSize>
#include <QWidget>

namespace vorlane {

// Windows counts the resize borders (invisible since Windows 10) in a window's size, where Qt's
// frame leaves them out; elsewhere the window manager's frame as Qt knows it. Nothing while no
// frame is known (no window manager yet, or none at all).
QSize FrameAround(const QWidget& window);

}  // namespace vorlane
