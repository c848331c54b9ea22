#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "bench.h"
#include "board_port.h"
#include "line_speeds.h"
#include "loopback.h"

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time `bytes` take on the line at ten bits per byte.
double WireMs(std::size_t bytes, unsigned bitsPerSecond) {
  return static_cast<double>(bytes) * 10.0 * 1000.0 / bitsPerSecond;
}

// Keeps the descriptor non-blocking while the check runs: a write must never wait for room
// while the echo it is waiting for fills the other direction's buffer.
class TNonBlocking {
 public:
  explicit TNonBlocking(int fd) : Fd(fd), Flags(::fcntl(fd, F_GETFL)) {
    if (Flags >= 0)
      ::fcntl(fd, F_SETFL, Flags | O_NONBLOCK);
  }
  ~TNonBlocking() {
    if (Flags >= 0)
      ::fcntl(Fd, F_SETFL, Flags);
  }

 private:
  int Fd;
  int Flags;
};

// Sends `sent` while taking what comes back, until as many bytes as were sent have come or the
// line has brought nothing for `quietMs`. Writing and reading go together: a loop returns each
// byte as it goes out, and a pattern larger than the buffers on the way would otherwise stall.
std::vector<std::uint8_t> Echo(int fd, std::span<const std::uint8_t> sent, int quietMs,
                               bool& failed) {
  std::vector<std::uint8_t> back;
  back.reserve(sent.size());
  std::size_t out = 0;
  auto news = Clock::now();
  std::uint8_t chunk[1024];
  failed = false;
  while (back.size() < sent.size()) {
    const int left = quietMs - static_cast<int>(MsSince(news));
    if (left <= 0)
      break;
    pollfd p{fd, static_cast<short>(POLLIN | (out < sent.size() ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    if (p.revents & POLLIN) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        back.insert(back.end(), chunk, chunk + n);
        news = Clock::now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        failed = true;
        break;
      }
    }
    if ((p.revents & POLLOUT) && out < sent.size()) {
      // A little at a time, so that the echo keeps up with what has gone out.
      const std::size_t piece = std::min<std::size_t>(256, sent.size() - out);
      const ssize_t n = ::write(fd, sent.data() + out, piece);
      if (n > 0) {
        out += static_cast<std::size_t>(n);
        news = Clock::now();
      } else if (errno != EAGAIN && errno != EINTR) {
        failed = true;
        break;
      }
    }
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
      failed = true;
      break;
    }
  }
  return back;
}

// Bytes still on their way from an earlier pattern, or noise: taken off the line and counted.
std::size_t Drain(int fd, int quietMs) {
  std::size_t count = 0;
  std::uint8_t chunk[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0)
      return count;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0)
      return count;
    count += static_cast<std::size_t>(n);
  }
}

struct TSpeedResult {
  unsigned Speed = 0;  // 0: the line's own, not set here
  TEchoCount Count;
  std::vector<double> RoundTrips;
  bool NoEcho = false;
  bool LineFailed = false;
  std::string Refused;  // why the driver did not take the speed
};

TSpeedResult CheckSpeed(int fd, unsigned speed, const TLoopbackOptions& options, int timeoutMs) {
  TSpeedResult result;
  result.Speed = speed;
  const unsigned pace = speed > 0 ? speed : DefaultLineSpeed;
  // A loop brings a byte back about a byte's time after it went; this much silence means the
  // rest is not coming.
  const int quietMs = std::max(250, static_cast<int>(WireMs(100, pace)));
  Drain(fd, 20);
  for (int probe = 0; probe < options.Probes; ++probe) {
    std::uint8_t bytes[FrameSize];
    for (std::size_t i = 0; i < FrameSize; ++i)
      bytes[i] = static_cast<std::uint8_t>(probe * 17 + i);
    const auto start = Clock::now();
    bool failed = false;
    const std::vector<std::uint8_t> back = Echo(fd, bytes, timeoutMs, failed);
    if (failed) {
      result.LineFailed = true;
      return result;
    }
    if (back.size() < FrameSize) {
      // Nothing joined, or nothing passes: the patterns would only be lost too.
      result.NoEcho = back.empty();
      result.Count = CompareEcho(bytes, back);
      return result;
    }
    result.RoundTrips.push_back(MsSince(start));
  }
  for (const std::vector<std::uint8_t>& pattern : LoopbackPatterns(pace)) {
    bool failed = false;
    const std::vector<std::uint8_t> back = Echo(fd, pattern, quietMs, failed);
    const TEchoCount count = CompareEcho(pattern, back);
    result.Count.Sent += count.Sent;
    result.Count.Back += count.Back;
    result.Count.Lost += count.Lost;
    result.Count.Changed += count.Changed;
    result.Count.Extra += count.Extra;
    if (failed) {
      result.LineFailed = true;
      return result;
    }
  }
  const std::size_t late = Drain(fd, 50);
  result.Count.Back += late;
  result.Count.Extra += late;
  return result;
}

std::string Row(const TSpeedResult& r) {
  char text[256];
  const std::string speed = r.Speed > 0 ? std::to_string(r.Speed) : "as set";
  if (!r.Refused.empty()) {
    std::snprintf(text, sizeof text, "%-8s  the driver refused this speed: %s", speed.c_str(),
                  r.Refused.c_str());
    return text;
  }
  const std::size_t probe = FrameSize;
  std::snprintf(text, sizeof text, "%-8s%8zu%8zu%7zu%9zu%7zu", speed.c_str(), r.Count.Sent,
                r.Count.Back, r.Count.Lost, r.Count.Changed, r.Count.Extra);
  std::string row = text;
  if (r.LineFailed)
    return row + "  the line failed";
  if (r.RoundTrips.empty())
    return row + (r.NoEcho ? "  nothing came back" : "  the probe came back short");
  std::snprintf(text, sizeof text, "%11.3f%10.3f", Percentile(r.RoundTrips, 50),
                Percentile(r.RoundTrips, 100));
  row += text;
  if (r.Speed > 0) {
    std::snprintf(text, sizeof text, "%10.3f", WireMs(probe, r.Speed));
    row += text;
  }
  return row;
}

}  // namespace

int RunLoopback(TBoardSession& session, int fd, const TLoopbackOptions& options) {
  std::vector<unsigned> speeds = options.Speeds;
  if (speeds.empty())
    for (const TLineSpeed& speed : LineSpeeds)
      speeds.push_back(static_cast<unsigned>(speed.BitsPerSecond));
  const TNonBlocking nonBlocking(fd);

  std::ostream& out = session.Out;
  out << "Patterns sent at each speed and compared with what came back; round trip: "
      << options.Probes << " probes of " << FrameSize << " bytes.\n";
  char header[160];
  std::snprintf(header, sizeof header, "%-8s%8s%8s%7s%9s%7s%11s%10s%10s\n", "speed", "sent", "back",
                "lost", "changed", "extra", "rt median", "rt worst", "wire");
  out << header;
  std::snprintf(header, sizeof header, "%-8s%8s%8s%7s%9s%7s%11s%10s%10s\n", "bps", "bytes", "bytes",
                "bytes", "bytes", "bytes", "ms", "ms", "ms");
  out << header;

  std::vector<TSpeedResult> results;
  for (unsigned speed : speeds) {
    if (!SetAnyLineSpeed(fd, speed)) {
      const int error = errno;
      // Not a serial line at all (a TCP connection to a serial server's port): its speed is
      // the far end's business, so the check runs once as the line is.
      if (error == ENOTTY) {
        results.push_back(CheckSpeed(fd, 0, options, session.TimeoutMs));
        out << Row(results.back()) << '\n' << std::flush;
        break;
      }
      TSpeedResult refused;
      refused.Speed = speed;
      refused.Refused = std::strerror(error);
      results.push_back(refused);
      out << Row(refused) << '\n' << std::flush;
      continue;
    }
    results.push_back(CheckSpeed(fd, speed, options, session.TimeoutMs));
    out << Row(results.back()) << '\n' << std::flush;
    if (results.back().LineFailed)
      break;
  }
  // Put back the speed the line was opened at, for whoever uses the port next.
  if (session.Speed > 0)
    SetAnyLineSpeed(fd, session.Speed);

  std::string silent, damaged;
  bool anyChecked = false;
  for (const TSpeedResult& r : results) {
    if (!r.Refused.empty())
      continue;
    anyChecked = true;
    const std::string name = r.Speed > 0 ? std::to_string(r.Speed) : "the line's speed";
    std::string& list = r.NoEcho ? silent : damaged;
    if (r.NoEcho || !r.Count.Clean() || r.LineFailed)
      list += (list.empty() ? "" : ", ") + name;
  }
  out << '\n';
  if (!anyChecked) {
    out << "No speed could be set on this line.\n";
    return ExitFailed;
  }
  if (!silent.empty())
    out << "Nothing came back at " << silent
        << ": transmit and receive are not joined (a wire from TXD to RXD, pins 3 and 2 of a "
           "9-pin plug), or the adapter sends nothing at that speed.\n";
  if (!damaged.empty())
    out << "Bytes were lost, changed or added at " << damaged
        << ": the adapter, the cable or the join is at fault, not the server. Try a slower "
           "speed, a shorter cable or another adapter.\n";
  if (silent.empty() && damaged.empty()) {
    out << "No loss: every byte came back as it was sent at every speed. The adapter and the "
           "cable carry the line; if the board still gets no answer, look at the server and at "
           "the speed both ends use.\n";
    return ExitOk;
  }
  return ExitFailed;
}

}  // namespace vorlane
