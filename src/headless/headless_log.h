// What vorlane-headless tells of its work, one line each, on standard output: news of the port
// and the images always; on a log (output not a terminal) also the images mounted, refused and
// failed exchanges and, at exit, what each drive did; with --trace every exchange. On a terminal
// the lines scroll above the live lines.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "drive_server.h"
#include "exchange.h"
#include "status_board.h"

namespace vorlane {

class THeadlessLog final : public IServerEvents {
 public:
  // `port` is the port as shown; `paths` each drive's image path, empty for none.
  THeadlessLog(std::FILE* out, std::string port, const std::array<std::string, DriveCount>& paths,
               bool trace);

  // On a terminal, lines go above these live lines instead of being written straight out; a log
  // then keeps only news, and a trace goes on.
  void SetLive(TLiveLines* live) { Live = live; }
  bool IsLog() const { return Live == nullptr; }

  void PortLost(const std::string& name, const std::string& reason) override;
  void PortBack(const std::string& name) override;
  void ImageGone(int drive) override;
  void FlushFailed(int drive, const std::string& reason) override;

  void Exchange(const TExchange& exchange);
  void Say(const std::string& line);
  // Ends a run of repeated lines, saying how often it repeated.
  void Flush();

 private:
  void Timed(const std::string& text);

  std::FILE* Out;
  std::string Port;
  const std::array<std::string, DriveCount>& Paths;
  bool Trace;
  TLiveLines* Live = nullptr;
  // A board that asks for the same missing track again and again makes the same line each time;
  // a log keeps the first and then how many more there were.
  std::string Last;
  int Repeats = 0;
};

}  // namespace vorlane
