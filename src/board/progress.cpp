/*
 * Redraws one terminal line in place: Show begins with a carriage return, and Finish, which the
 * destructor also calls, adds the newline if a bar was drawn.
 */
#include "progress.h"

#include "fd_io.h"

#include <unistd.h>

namespace vorlane {

namespace {

constexpr int BarWidth = 40;

}  // namespace

TProgress::TProgress(int fd, std::string label, int total)
    : Fd(fd), Enabled(::isatty(fd) != 0), Label(std::move(label)), Total(total) {}

TProgress::~TProgress() {
  Finish();
}

void TProgress::Show(int done) {
  if (!Enabled)
    return;
  // With 30 of 77 done, 1200 / 77 gives 15 marks and 25 dots.
  const int filled = Total > 0 ? done * BarWidth / Total : BarWidth;
  std::string line = "\r" + Label + " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(BarWidth - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(Total) + " tracks";
  WriteAll(Fd, line.data(), line.size());
  Drawn = true;
}

void TProgress::Finish() {
  if (Drawn)
    WriteAll(Fd, "\n", 1);
  Drawn = false;
}

}  // namespace vorlane
