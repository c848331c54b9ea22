// A blank disk image made from the window: whole tracks of zero bytes, in the three sizes the
// track gauge knows (a 35-track disk, a 77-track disk, a 2,048-track hard-disk-like image).
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

#include "frame.h"

namespace vorlane {

inline constexpr std::array<int, 3> BlankImageTracks{35, 77, 2048};

inline constexpr qint64 BlankImageBytes(int tracks) {
  return static_cast<qint64>(tracks) * MaxTrackLen;
}

// Writes `bytes` zero bytes to a temporary file beside `path`, puts it on the device and only
// then renames it to `path` (replacing a file of that name), so the name never holds half an
// image. False, with why in `reason` and no file left behind, when any step fails.
bool WriteBlankImage(const QString& path, qint64 bytes, QString& reason);

}  // namespace vorlane
