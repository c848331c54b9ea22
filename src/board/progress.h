// A progress bar for whole-image transfers, drawn only on a terminal.
#pragma once

#include <string>

namespace vorlane {

class TProgress {
 public:
  // Draws on `fd` when it is a terminal and does nothing otherwise.
  TProgress(int fd, std::string label, int total);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Show(int done);
  // Ends the bar's line, so that what is printed next starts on a line of its own.
  void Finish();

 private:
  int Fd;
  bool Enabled;
  bool Drawn = false;
  std::string Label;
  int Total;
};

}  // namespace vorlane
