// The speeds as the speed list shows them.
#pragma once

#include <QStringList>

namespace vorlane {

// The speed list's entries, "403.2K" first and "9.6K" last, in the order of LineSpeeds: an
// entry's index is its speed's index there.
QStringList BaudRateTexts();

}  // namespace vorlane
