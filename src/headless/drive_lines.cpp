#include "drive_lines.h"

#include "printable.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorlane {

std::vector<std::string> DriveLines(const TDriveServer& server, const TDriveMounts& mounts,
                                    bool sync) {
  const TActivityModel& activity = server.Activity();
  std::vector<std::string> lines;
  for (int drive = 0; drive < DriveCount; ++drive) {
    const std::optional<TMountedImage>& held = mounts.Holding(drive);
    if (!held)
      continue;
    const TDriveCounters& counts = server.PollCycle().Counters(drive);
    const int seen = activity.Track(drive);
    char track[16] = "   -";
    if (seen >= 0)
      std::snprintf(track, sizeof track, "%4d", seen);
    // The head's state is known only for the drive addressed last; the others keep their track.
    const char* head = seen < 0                     ? "-"
                       : !activity.Enabled(drive)   ? "-"
                       : activity.HeadLoaded(drive) ? "loaded"
                                                    : "unloaded";
    char line[256];
    std::snprintf(line, sizeof line,
                  "%c drive %2d  track %s  head %-8s  reads %6llu  writes %6llu  errors %4llu  ",
                  activity.Enabled(drive) ? '*' : ' ', drive, track, head,
                  static_cast<unsigned long long>(counts.Reads),
                  static_cast<unsigned long long>(counts.Writes),
                  static_cast<unsigned long long>(counts.Errors));
    lines.push_back(std::string(line) + (held->WriteProtected ? "write-protected  " : "") +
                    (sync ? "sync  " : "") + held->Shown);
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
