#include "virtual_port_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vorlane {

namespace {

using Clock = std::chrono::steady_clock;

// "5 s", "200 ms".
std::string Duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Replies(unsigned long count) {
  return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

}  // namespace

TVirtualPortLink::TVirtualPortLink(TVirtualPort& port, int writeStallLimitMs)
    : Port(port), StallLimitMs(writeStallLimitMs), AskerClosings(port.Closings()) {}

bool TVirtualPortLink::AskerStillThere() const {
  return Port.Held() && Port.Closings() == AskerClosings;
}

std::size_t TVirtualPortLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (Closed)
    return 0;
  const std::size_t n = Port.Read(buffer, count);
  FollowHolder();
  // No news is taken between the news taken by the read and its bytes, so these bytes are from
  // the program that has held the port since the last change of holder taken.
  if (n > 0)
    AskerClosings = Port.Closings();
  return n;
}

void TVirtualPortLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (Closed)
    return;
  Port.TakeNews();
  FollowHolder();
  if (!AskerStillThere())
    return;
  if (Stalled) {
    if (!Port.HasRoom()) {
      ++DroppedInStall;
      ++DroppedCount;
      return;
    }
    EndStall("reads again");
  }
  if (WriteWithRoom(buffer, count))
    return;
  Stalled = true;
  StalledClosings = AskerClosings;
  DroppedInStall = 0;
  ++StallCount;
  Say("the program on " + Port.DevicePath() + " has taken nothing of a reply for " +
      Duration(StallLimitMs) + "; its replies are dropped until it reads or closes the port");
}

bool TVirtualPortLink::WriteWithRoom(const std::uint8_t* buffer, std::size_t count) {
  const int fd = Port.Controller();
  std::size_t done = 0;
  int error = 0;
  // The limit counts from the last byte the program took, not from the last news: a program
  // that writes and never reads must not keep the wait going.
  auto deadline = Clock::now() + std::chrono::milliseconds(StallLimitMs);
  while (done < count) {
    const std::size_t n = Port.Write(buffer + done, count - done, error);
    if (n > 0) {
      done += n;
      deadline = Clock::now() + std::chrono::milliseconds(StallLimitMs);
      continue;
    }
    if (error == EINTR)
      continue;
    if (error != EAGAIN)
      return true;  // the line failed; nothing more is sent, and the board's limit tells it
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {Port.News(), POLLIN, 0}};
    const int ready = ::poll(p, Port.News() >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready <= 0)
      continue;
    if (p[1].revents != 0 || (p[0].revents & (POLLHUP | POLLERR)) != 0) {
      // The rest is for nobody once its reader has gone, and must not greet the next program.
      Port.TakeNews();
      if (!AskerStillThere() || (p[0].revents & POLLERR) != 0)
        return true;
    }
  }
  return true;
}

void TVirtualPortLink::FollowHolder() {
  if (Stalled && Port.Closings() != StalledClosings)
    EndStall("has closed the port");
}

void TVirtualPortLink::EndStall(const std::string& how) {
  Stalled = false;
  Say("the program on " + Port.DevicePath() + " " + how + "; " + Replies(DroppedInStall) +
      " to it were dropped");
}

void TVirtualPortLink::Close() {
  if (Stalled)
    EndStall("still read nothing when the server let go of the port");
  Closed = true;
}

void TVirtualPortLink::Say(const std::string& line) const {
  if (StallNews)
    StallNews(line);
}

}  // namespace vorlane
