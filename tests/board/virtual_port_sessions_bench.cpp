// Not a test: board programs one after the other on vorlane-headless --virtual, as fast as they
// can; prints how many of the status polls went unanswered or were answered with another
// program's bytes, and how many opens were refused while the server had not yet taken the last
// close. Figures, never judged. Two orders are measured: each program asks for the status and
// then closes with something left behind (a track asked for and never read, half a frame); and
// pairs in which one program asks for a track and closes at once, and the next asks for the
// status as its very first request.
//
//   virtual_port_sessions_bench [SESSIONS [unread|half|abandoned]]    (default 500 of each)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "board_client.h"
#include "child_process.h"
#include "test_support.h"

namespace {

using namespace vorlane;
using Clock = std::chrono::steady_clock;

// What every other program leaves behind when it closes.
enum class TPattern {
  UnreadTrack,    // a "READ" whose track it never reads
  HalfFrame,      // the first half of a frame
  AbandonedRead,  // a program that only asks for a track and closes, then one that asks the status
};

struct TFigures {
  int Lost = 0;     // no answer within the time limit
  int Stale = 0;    // an answer that was not this program's status
  int Refused = 0;  // opens refused (busy, locked) and tried again
  int Failed = 0;   // opens that never succeeded
  double Seconds = 0;
};

// As an emulator opens it: raw, no draining, and tried again every millisecond while refused.
int OpenCounting(const std::string& path, int& refused) {
  return test::OpenAsEmulator(path, {3000, 1,
                                     [&](int ms) {
                                       ++refused;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                     }});
}

// One status poll of `board`, counted.
void CountStat(TBoardClient& board, int session, TFigures& figures) {
  const TStatResult stat = board.Stat(0, false, static_cast<std::uint16_t>(session));
  if (stat.Error == TBoardError::NoAnswer)
    ++figures.Lost;
  else if (stat.Error != TBoardError::None || stat.Mask != 0x0001)
    ++figures.Stale;
}

// Each session is a pair: the first program sends "READ" and closes without waiting for the
// track; the second, opened the moment the port lets it, sends "STAT" as its first request and
// waits 0.5 s for the answer.
TFigures RunAbandoned(const std::string& port, int sessions) {
  TFigures figures;
  const auto start = Clock::now();
  for (int session = 0; session < sessions; ++session) {
    const int reader = OpenCounting(port, figures.Refused);
    if (reader < 0) {
      ++figures.Failed;
      continue;
    }
    TBoardClient(reader).SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen);
    ::close(reader);
    const int asker = OpenCounting(port, figures.Refused);
    if (asker < 0) {
      ++figures.Failed;
      continue;
    }
    TBoardClient board(asker, 500);
    CountStat(board, session, figures);
    ::close(asker);
  }
  figures.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

TFigures Run(const std::string& port, TPattern pattern, int sessions) {
  if (pattern == TPattern::AbandonedRead)
    return RunAbandoned(port, sessions);
  TFigures figures;
  const auto start = Clock::now();
  for (int session = 0; session < sessions; ++session) {
    const int fd = OpenCounting(port, figures.Refused);
    if (fd < 0) {
      ++figures.Failed;
      continue;
    }
    TBoardClient board(fd, 500);
    CountStat(board, session, figures);
    if (session % 2 == 0) {
      if (pattern == TPattern::UnreadTrack) {
        board.SendFrame(CmdRead, DriveTrack(0, 1), MaxTrackLen);
      } else {
        const test::Bytes frame = test::FrameBytes("STAT", 0, 0);
        board.Send(test::Bytes(frame.begin(), frame.begin() + 5));
        // Time for the server to take the half before the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ::close(fd);
  }
  figures.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string only = argc > 2 ? argv[2] : "";
  if (sessions <= 0 || (only != "" && only != "unread" && only != "half" && only != "abandoned")) {
    std::fprintf(stderr, "usage: virtual_port_sessions_bench [SESSIONS [unread|half|abandoned]]\n");
    return 2;
  }
  test::TTempDir dir;
  const auto image = dir.File("bench.dsk", test::Pattern(2 * MaxTrackLen, 6));
  struct Row {
    const char* key;
    const char* name;
    TPattern pattern;
  };
  for (const Row& row :
       {Row{"unread", "a track left unread", TPattern::UnreadTrack},
        Row{"half", "half a frame left", TPattern::HalfFrame},
        Row{"abandoned", "a READ abandoned, then a STAT", TPattern::AbandonedRead}}) {
    if (!only.empty() && only != row.key)
      continue;
    test::THeadlessServer server({"0=" + image.string()});
    if (server.Port().empty()) {
      std::fprintf(stderr, "virtual_port_sessions_bench: the server did not start: %s\n",
                   server.Process().Err().c_str());
      return 1;
    }
    const TFigures f = Run(server.Port(), row.pattern, sessions);
    std::printf(
        "%-50s %d sessions in %.1f s: %d lost, %d stale, %d opens never succeeded, %d refused "
        "opens tried again\n",
        (std::string(row.pattern == TPattern::AbandonedRead ? "pairs of "
                                                            : "every other program with ") +
         row.name + ":")
            .c_str(),
        sessions, f.Seconds, f.Lost, f.Stale, f.Failed, f.Refused);
  }
  return 0;
}
