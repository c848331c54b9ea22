#include "progress.h"

#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vorlane {

namespace {

constexpr int BarWidth = 40;

void WriteAll(int fd, const std::string& text) {
  vorlane::WriteAll(fd, text.data(), text.size());
}

}  // namespace

TProgress::TProgress(int fd, std::string label, int total)
    : Fd(fd), Enabled(::isatty(fd) != 0), Label(std::move(label)), Total(total) {}

TProgress::~TProgress() {
  Finish();
}

void TProgress::Show(int done) {
  if (!Enabled)
    return;
  const int filled = Total > 0 ? done * BarWidth / Total : BarWidth;
  std::string line = "\r" + Label + " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(BarWidth - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(Total) + " tracks";
  WriteAll(Fd, line);
  Drawn = true;
}

void TProgress::Finish() {
  if (Drawn)
    WriteAll(Fd, "\n");
  Drawn = false;
}

}  // namespace vorlane
