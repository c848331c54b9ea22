// What the board last did with each drive, kept once for every front end: the window's lamps,
// track boxes and gauges, the headless server's status lines and the web page all read it, so
// that the same exchanges light the same lamps everywhere.
//
// The rules are the window's: every report greys every lamp; then the drive addressed, if it is
// one of the sixteen and holds an image, lights "Disk Enable", and "Head Load" while its head is
// loaded, and takes the track reported. A drive not addressed keeps its last track. Emptying a
// drive forgets its track.
#pragma once

#include <array>

#include "activity.h"
#include "drive_table.h"

namespace vorlane {

class TActivityModel final : public IActivityDisplay {
 public:
  // `table` says which drives hold an image; `next` hears of each report once the model has it.
  TActivityModel(const TDriveTable& table, IActivityDisplay& next) : Table(table), Next(next) {}

  void UpdateIndicators(int drive, int head, int track) override;
  // The drive was emptied: its lamps go grey and its track is forgotten.
  void Forget(int drive);

  bool Enabled(int drive) const { return drive >= 0 && drive == Lit; }
  bool HeadLoaded(int drive) const { return Enabled(drive) && LitHeadLoaded; }
  // The last track reported for the drive while it held its image; -1 for none yet.
  int Track(int drive) const { return Tracks.at(drive); }
  // The drive whose lamps are lit, or -1.
  int LitDrive() const { return Lit; }

 private:
  const TDriveTable& Table;
  IActivityDisplay& Next;
  std::array<int, DriveCount> Tracks = MakeNoTracks();
  int Lit = -1;
  bool LitHeadLoaded = false;

  static std::array<int, DriveCount> MakeNoTracks() {
    std::array<int, DriveCount> none{};
    none.fill(-1);
    return none;
  }
};

}  // namespace vorlane
