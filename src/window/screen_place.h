// Where a window opens when its saved place may be on a screen that is no longer there.
#pragma once

#include <QPoint>
#include <QSize>
#include <cstdint>

namespace vorlane {

// Where a window of `size` saved at (left, top) opens: there, if some screen shows enough of it
// to be dragged; else on the primary screen, as near to that place as fits. In 64 bits, as the
// place comes from settings that may be damaged.
QPoint OnSomeScreen(std::int64_t left, std::int64_t top, const QSize& size);

}  // namespace vorlane
