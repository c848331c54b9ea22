#include "drive_lines.h"

#include "printable.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorlane {

void TDriveLines::UpdateIndicators(int drive, int head, int track) {
  // "STAT" may name a drive up to 255, which no slot stands for.
  if (drive < 0 || drive >= DriveCount) {
    LastDrive = -1;
    return;
  }
  Seen[drive].Track = track;
  Seen[drive].HeadLoaded = head != 0;
  LastDrive = drive;
}

std::vector<std::string> TDriveLines::Lines(const TDriveTable& drives, const TPollCycle& cycle,
                                            const std::array<std::string, DriveCount>& paths,
                                            bool sync) const {
  std::vector<std::string> lines;
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (!drives.IsMounted(drive))
      continue;
    const TSeen& seen = Seen[drive];
    const TDriveCounters& counts = cycle.Counters(drive);
    char track[16] = "   -";
    if (seen.Track >= 0)
      std::snprintf(track, sizeof track, "%4d", seen.Track);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%c drive %2d  track %s  head %-8s  reads %6llu  writes %6llu  errors %4llu  ",
                  drive == LastDrive ? '*' : ' ', drive, track,
                  seen.Track < 0 ? "-" : (seen.HeadLoaded ? "loaded" : "unloaded"),
                  static_cast<unsigned long long>(counts.Reads),
                  static_cast<unsigned long long>(counts.Writes),
                  static_cast<unsigned long long>(counts.Errors));
    lines.push_back(std::string(line) +
                    (drives.IsWriteProtected(drive) ? "write-protected  " : "") +
                    (sync ? "sync  " : "") + paths[drive]);
  }
  return lines;
}

void TLiveLines::Show(const std::vector<std::string>& lines) {
  if (Started && lines == Drawn)
    return;
  Draw(lines, {});
}

void TLiveLines::Say(const std::string& news) {
  Draw(Drawn, news + "\n");
}

void TLiveLines::Draw(const std::vector<std::string>& lines, const std::string& news) {
  winsize size{};
  std::size_t width = 80;
  if (::ioctl(Fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
    width = size.ws_col;
  std::string out;
  if (Started && !Drawn.empty())
    out += "\x1b[" + std::to_string(Drawn.size()) + "F";  // to the first line of the block
  if (!news.empty())
    out += "\x1b[2K" + news;
  for (const std::string& line : lines) {
    // Cut one short of the width: writing the last column leaves some terminals' cursor
    // waiting to wrap.
    out += "\x1b[2K" + Printable(line).substr(0, width - 1) + "\n";
  }
  Drawn = lines;
  Started = true;
  // Whole or not at all: a terminal paused with Ctrl+S must not pause the server, and a block
  // drawn in part would throw the next redraw's count of lines off.
  Out.Write(std::move(out));
}

}  // namespace vorlane
