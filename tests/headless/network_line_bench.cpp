// Not a test: what the network lines of vorlane-headless cost a board when the far end comes,
// goes, vanishes or lingers; prints figures, never judges them.
//
//   network_line_bench accept [ROUNDS [RETRY_MS]]
//                                         from the far end's accept to the first STAT answered,
//                                         tcp: and rfc2217: through Debian's ser2net, at the
//                                         start and after each of ROUNDS losses (default 10),
//                                         the board asking again every RETRY_MS (default 25)
//   network_line_bench silent [ROUNDS]   a far end that vanishes without closing (a network of
//                                         the bench's own, its loopback taken down): how long
//                                         until the loss is said, and until the board is served
//                                         again once the network is back (root; default 3)
//   network_line_bench idle [SECONDS]    a tcp-listen: client that connects and says nothing:
//                                         how many newcomers, one a second, are served in
//                                         SECONDS (default 30), and when the first is
//
// VORLANE_BENCH_HEADLESS names another vorlane-headless to measure (an older build, say).
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_client.h"
#include "board_port.h"
#include "child_process.h"
#include "test_support.h"

namespace {

using namespace vorlane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Server() {
  const char* other = std::getenv("VORLANE_BENCH_HEADLESS");
  return other && *other ? other : test::HeadlessProgram;
}

void Print(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-34s none measured\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %8.1f ms   min %8.1f   max %8.1f   (%zu)\n", what, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

int Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

// Gone at once, with a reset rather than an orderly end.
void Abort(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

// The next line of the server's output that holds `text`, within `ms`.
bool SaysWithin(test::TChild& server, const std::string& text, int ms) {
  const auto giveUp = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < giveUp) {
    const auto line = server.ReadLine(100);
    if (line && line->find(text) != std::string::npos)
      return true;
  }
  return false;
}

// A relay between the server and ser2net that notes when it accepted the server's connection
// and cuts it when told: the far end's accept, seen from outside ser2net.
class TRelay {
 public:
  TRelay(int port, int upstream) : Listener(Listening(port)), Upstream(upstream) {
    Thread = std::thread([this] { Run(); });
  }
  ~TRelay() {
    Stop = true;
    Thread.join();
    ::close(Listener);
  }
  // When the connection now relayed was accepted; nothing while none is.
  std::optional<Clock::time_point> Accepted() {
    std::lock_guard<std::mutex> hold(Lock);
    return Since;
  }
  void Cut() { CutNow = true; }

 private:
  void Run() {
    while (!Stop) {
      pollfd wait{Listener, POLLIN, 0};
      if (::poll(&wait, 1, 10) <= 0)
        continue;
      const int server = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      const auto at = Clock::now();
      if (server < 0)
        continue;
      const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(Upstream));
      if (::connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(far);
        ::close(server);
        continue;
      }
      const int on = 1;
      ::setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      {
        std::lock_guard<std::mutex> hold(Lock);
        Since = at;
      }
      Relay(server, far);
      {
        std::lock_guard<std::mutex> hold(Lock);
        Since.reset();
      }
      Abort(server);
      ::close(far);
      CutNow = false;
    }
  }
  void Relay(int a, int b) {
    char buffer[8192];
    while (!Stop && !CutNow) {
      pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(both, 2, 5) <= 0)
        continue;
      for (int i = 0; i < 2; ++i) {
        if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        const ssize_t n = ::read(both[i].fd, buffer, sizeof buffer);
        if (n <= 0)
          return;
        if (::send(both[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
          return;
      }
    }
  }

  const int Listener;
  const int Upstream;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> CutNow{false};
  std::mutex Lock;
  std::optional<Clock::time_point> Since;
};

// How long the board waits for an answer before it asks again. A line just served is listened to
// once it has been quiet for a tick (what it brings first may be the rest of an earlier
// exchange), so a board must leave it quiet that long between two tries; a real board's time
// limit is far longer. The figure is at most this much late.
int BoardRetryMs = 25;

// Polls until a STAT is answered. The time of the answer, or nothing within `ms`.
std::optional<Clock::time_point> FirstAnswer(TBoardClient& board, int ms) {
  const auto giveUp = Clock::now() + std::chrono::milliseconds(ms);
  board.SetTimeout(BoardRetryMs);
  while (Clock::now() < giveUp) {
    board.Drain();
    if (board.Stat(0, false, 0).Error == TBoardError::None)
      return Clock::now();
  }
  return std::nullopt;
}

void MeasureAccept(int rounds) {
  test::TTempDir dir;
  const fs::path device = dir.Path() / "ser2net-side";
  const fs::path boardSide = dir.Path() / "board-side";
  const fs::path image = dir.File("image.dsk", test::Pattern(77 * 4384, 1));
  for (const char* scheme : {"tcp", "rfc2217"}) {
    test::TChild pair("/usr/bin/socat", {"pty,raw,echo=0,link=" + device.string(),
                                         "pty,raw,echo=0,link=" + boardSide.string()});
    for (int i = 0; i < 500 && !(fs::exists(device) && fs::exists(boardSide)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int ser2netPort = test::FreeLoopbackPort();
    std::ofstream(dir.Path() / "ser2net.yaml")
        << "%YAML 1.1\n---\nconnection: &board\n  accepter: "
        << (std::string(scheme) == "rfc2217" ? "telnet(rfc2217),tcp(nodelay)" : "tcp(nodelay)")
        << ",127.0.0.1," << ser2netPort << "\n  connector: serialdev," << device.string()
        << ",460800n81,local\n  options:\n    chardelay: false\n";
    test::TChild ser2net("/usr/sbin/ser2net", {"-n", "-c", (dir.Path() / "ser2net.yaml").string(),
                                               "-P", (dir.Path() / "ser2net.pid").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int relayPort = test::FreeLoopbackPort();
    TRelay relay(relayPort, ser2netPort);
    TBoardPort port;
    std::string reason;
    if (!port.Open(boardSide.string(), 460800, reason)) {
      std::printf("cannot open the board's side: %s\n", reason.c_str());
      return;
    }
    TBoardClient board(port.Fd(), 2);
    const std::string name = std::string(scheme) + ":127.0.0.1:" + std::to_string(relayPort);
    test::TChild server(Server(),
                        {"--port", name, "--speed", "460800", "--drive", "0=" + image.string()});
    std::vector<double> first, again;
    for (int round = 0; round <= rounds; ++round) {
      const auto answered = FirstAnswer(board, 10000);
      const auto accepted = relay.Accepted();
      if (answered && accepted)
        (round == 0 ? first : again).push_back(MsBetween(*accepted, *answered));
      relay.Cut();
      // Until the relay has let the connection go.
      for (int i = 0; i < 1000 && relay.Accepted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%s through ser2net (the board asks again after %d ms):\n", scheme, BoardRetryMs);
    Print("  accept to first STAT, at start", first);
    Print("  accept to first STAT, after loss", again);
    server.Signal(SIGTERM);
    server.Wait(10000);
  }
}

bool SetLoopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags =
      static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

void MeasureSilentLoss(int rounds) {
  if (::unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) {
    std::printf("a network of the bench's own needs root: %s\n", std::strerror(errno));
    return;
  }
  test::TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(77 * 4384, 2));
  const int port = test::FreeLoopbackPort();
  const int listener = Listening(port);
  const std::string name = "tcp:127.0.0.1:" + std::to_string(port);
  test::TChild server(Server(), {"--port", name, "--drive", "0=" + image.string()});
  std::vector<double> noticed, back;
  int never = 0;
  Clock::time_point networkBack{};
  for (int round = 0; round < rounds; ++round) {
    // The far end: the serial server's side, which passes the board's requests on.
    pollfd wait{listener, POLLIN, 0};
    if (::poll(&wait, 1, 10000) <= 0)
      break;
    const int far = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    TBoardClient board(far, 2000);
    const auto answered = FirstAnswer(board, 10000);
    if (!answered) {
      std::printf("round %d: not served\n", round);
      break;
    }
    if (round > 0)
      back.push_back(MsBetween(networkBack, *answered));
    SetLoopback(false);
    Abort(far);
    const auto cut = Clock::now();
    if (SaysWithin(server, "lost the port", 60000))
      noticed.push_back(MsBetween(cut, Clock::now()));
    else
      ++never;
    SetLoopback(true);
    networkBack = Clock::now();
  }
  std::printf("tcp: far end vanished without closing, %d rounds:\n", rounds);
  Print("  vanished to loss said", noticed);
  if (never > 0)
    std::printf("  %d losses not said within 60 s\n", never);
  Print("  network back to first STAT", back);
  server.Signal(SIGTERM);
  server.Wait(10000);
  ::close(listener);
}

void MeasureIdleHolder(int seconds) {
  test::TTempDir dir;
  const fs::path image = dir.File("image.dsk", test::Pattern(77 * 4384, 3));
  const int port = test::FreeLoopbackPort();
  const std::string name = "tcp-listen:127.0.0.1:" + std::to_string(port);
  test::TChild server(Server(), {"--port", name, "--drive", "0=" + image.string()});
  if (!SaysWithin(server, "serving", 10000)) {
    std::printf("the server did not start: %s\n", server.Err().c_str());
    return;
  }
  TBoardPort holder;
  std::string reason;
  if (!holder.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason)) {
    std::printf("%s\n", reason.c_str());
    return;
  }
  const auto start = Clock::now();
  int tried = 0, served = 0;
  double first = -1;
  while (MsBetween(start, Clock::now()) < seconds * 1000.0) {
    const auto at = Clock::now();
    TBoardPort newcomer;
    if (newcomer.Connect("127.0.0.1", static_cast<unsigned short>(port), 2000, reason)) {
      ++tried;
      TBoardClient board(newcomer.Fd(), 500);
      if (board.Stat(0, false, 0).Error == TBoardError::None) {
        ++served;
        if (first < 0)
          first = MsBetween(start, Clock::now()) / 1000.0;
      }
    }
    newcomer.Close();
    std::this_thread::sleep_until(at + std::chrono::seconds(1));
  }
  std::printf("tcp-listen: a client that says nothing holds the line:\n");
  std::printf("  newcomers served: %d of %d in %d s", served, tried, seconds);
  if (first >= 0)
    std::printf(", the first after %.1f s", first);
  std::printf("\n");
  server.Signal(SIGTERM);
  server.Wait(10000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "accept";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  if (argc > 3 && std::atoi(argv[3]) > 0)
    BoardRetryMs = std::atoi(argv[3]);
  std::printf("server: %s\n", Server().c_str());
  if (mode == "accept")
    MeasureAccept(count > 0 ? count : 10);
  else if (mode == "silent")
    MeasureSilentLoss(count > 0 ? count : 3);
  else if (mode == "idle")
    MeasureIdleHolder(count > 0 ? count : 30);
  else {
    std::fprintf(stderr, "usage: network_line_bench accept|silent|idle [COUNT]\n");
    return 2;
  }
  return 0;
}
