#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>

#include "image_hash.h"
#include "replay.h"
#include "session_replay.h"

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(Clock::time_point start, double ms) {
  return start + std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
}

int MsUntil(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count() + 1));
}

// Takes what the line brings until `enough` holds and `notBefore` has passed, or `limit` has;
// false when the line failed.
bool Gather(int fd, std::vector<std::uint8_t>& got, std::size_t wanted, Clock::time_point notBefore,
            Clock::time_point limit) {
  std::uint8_t chunk[4096];
  for (;;) {
    const auto now = Clock::now();
    if (now >= limit || (got.size() >= wanted && now >= notBefore))
      return true;
    const auto until = got.size() >= wanted ? std::min(notBefore, limit) : limit;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MsUntil(until));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0)
      got.insert(got.end(), chunk, chunk + n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      return false;
  }
}

int Complain(TBoardSession& session, const std::string& message) {
  session.Err << "vorlane-board: replay: " << message << '\n';
  return ExitFailed;
}

}  // namespace

int RunReplay(TBoardSession& session, const TReplayOptions& options) {
  errno = 0;
  std::ifstream in(options.File);
  if (!in)
    return Complain(session,
                    "cannot open " + options.File + ": " + std::strerror(errno ? errno : ENOENT));
  TRecording recording;
  std::string reason;
  if (!ParseRecording(in, recording, reason))
    return Complain(session, options.File + ": " + reason);

  std::array<std::string, DriveCount> held{};
  for (const auto& [drive, file] : options.Images) {
    std::int64_t size = 0;
    held[drive] = FileHash(file, size, reason);
    if (held[drive].empty())
      return Complain(session, "--image " + std::to_string(drive) + "=" + file + ": " + reason);
  }
  TReplayCheck check(recording, held);
  const std::vector<TReplayStep>& steps = check.Steps();
  if (steps.empty())
    return Complain(session, options.File + " holds no exchange to play");

  const int fd = session.Client.Descriptor();
  session.Client.Drain();
  const auto start = Clock::now();
  const double base = steps.front().AtMs;
  auto answered = start;
  std::size_t answers = 0, unplayed = 0, lost = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TReplayStep& step = steps[i];
    for (const TRecordEvent& fact : step.Facts) {
      if (fact.Kind == TRecordKind::Lost || fact.Kind == TRecordKind::Closed)
        ++unplayed;
      if (fact.Kind == TRecordKind::Dropped)
        lost += fact.Count;
    }
    // When to send: at the recorded time; or, fast, once the answers before have come, after
    // the recorded silence too when the server's state depends on it.
    Clock::time_point due = After(start, step.AtMs - base);
    if (options.Fast)
      due = i > 0 && check.Pending() ? After(answered, step.AtMs - steps[i - 1].LastAnswerMs)
                                     : answered;
    std::this_thread::sleep_until(due);
    const auto sent = Clock::now();
    if (!step.Board.empty() && !session.Client.Send(step.Board))
      return Complain(
          session, "the line failed while sending the bytes of line " + std::to_string(step.Line));
    // Whatever comes until the next step is this step's answer; a late one is waited for as
    // long as it took in the recording, and the time limit more.
    const Clock::time_point next =
        i + 1 < steps.size() && !options.Fast ? After(start, steps[i + 1].AtMs - base) : sent;
    const auto limit =
        After(sent, step.LastAnswerMs - step.AtMs + session.TimeoutMs) + (next - sent);
    std::vector<std::uint8_t> got;
    if (!Gather(fd, got, step.Expected.size(), next, limit))
      return Complain(session, "the line failed while waiting for the answer to line " +
                                   std::to_string(step.Line));
    answered = Clock::now();
    std::string difference;
    if (!check.Check(i, got, difference)) {
      session.Out << difference << '\n';
      return ExitFailed;
    }
    if (!step.Expected.empty())
      ++answers;
  }
  // An answer nobody asked for, after the last step.
  std::vector<std::uint8_t> stray;
  Gather(fd, stray, 1, Clock::now(), Clock::now() + std::chrono::milliseconds(50));
  if (!stray.empty()) {
    session.Out << "after the last step the server sent " << stray.size()
                << " bytes the recording does not have\n";
    return ExitFailed;
  }

  std::string loose;
  for (int drive = 0; drive < DriveCount; ++drive)
    if (!check.RecordedHash(drive).empty() && check.RecordedHash(drive) != held[drive])
      loose += (loose.empty() ? "" : ", ") + std::to_string(drive);
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  session.Out << "every answer matched: " << steps.size() << " steps, " << answers
              << " of them answered, in " << tookMs << " ms\n";
  if (!loose.empty())
    session.Out << "track data of drive" << (loose.find(',') != std::string::npos ? "s " : " ")
                << loose
                << " compared by length and checksum only, as the server may not hold the "
                   "image the recording had there (--image DRIVE=FILE names a copy of the image "
                   "as the recording began)\n";
  if (unplayed > 0)
    session.Out << "the recording's line was lost or closed " << unplayed
                << " times; a replay does not do that to the server\n";
  if (lost > 0)
    session.Out << "the recording lost " << lost << " lines; answers after them may differ\n";
  for (const TRecordEvent& event : recording.Events)
    if (event.Kind == TRecordKind::Open) {
      if (session.Speed > 0 && event.Speed > 0 &&
          static_cast<unsigned>(event.Speed) != session.Speed)
        session.Out << "the recording's line ran at " << event.Speed << " bps, this one at "
                    << session.Speed << " (--speed)\n";
      break;
    }
  return ExitOk;
}

}  // namespace vorlane
