#include "activity_model.h"

namespace vorlane {

void TActivityModel::UpdateIndicators(int drive, int head, int track) {
  Lit = -1;
  LitHeadLoaded = false;
  // "STAT" may name a drive up to 255, which no slot stands for; an empty drive shows nothing.
  if (drive >= 0 && drive < DriveCount && Table.IsMounted(drive)) {
    Tracks[drive] = track;
    Lit = drive;
    LitHeadLoaded = head != 0;
  }
  Next.UpdateIndicators(drive, head, track);
}

void TActivityModel::Forget(int drive) {
  Tracks.at(drive) = -1;
  if (Lit == drive) {
    Lit = -1;
    LitHeadLoaded = false;
  }
}

}  // namespace vorlane
