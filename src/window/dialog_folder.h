// Where the Open and save dialogs start: never in the folder the program was started from
// (after scripts/run.sh, the source tree), which has nothing to do with the images.
#pragma once

#include <QString>

namespace vorlane {

// The folder of `driveImage` (the image the drive holds or last held), else of `lastChosen` (the
// image last chosen for any drive), else UsersFolder(). A path that is not absolute, or whose
// folder is gone (a stick pulled out), is passed over.
QString DialogFolder(const QString& driveImage, const QString& lastChosen);

// The user's own folder for files: Documents on Windows, where it is there, else the home folder.
QString UsersFolder();

}  // namespace vorlane
