// Not a test: a board program on vorlane-headless --virtual that asks for tracks and reads none of
// them, while the rest of the server is wanted: prints how long the web page's status took to
// answer with 20 such requests waiting, and how long the server took to end on SIGTERM with 200
// waiting, and what the server's log said meanwhile. Figures, never judged.
//
//   unread_replies_bench [REQUESTS_FOR_PAGE [REQUESTS_FOR_SIGTERM]]    (default 20 and 200)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "board_client.h"
#include "child_process.h"
#include "test_support.h"

namespace {

using namespace vorlane;
using Clock = std::chrono::steady_clock;

constexpr int LimitMs = 150000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The port of a "web page at http://127.0.0.1:PORT/" line.
int PagePort(const std::string& line) {
  const std::size_t at = line.find("http://127.0.0.1:");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 17);
}

// GET /api/status; true once its status line came, within the limit.
bool StatusAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  const auto deadline = Clock::now() + std::chrono::milliseconds(LimitMs);
  while (reply.find("\r\n") == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0)
      continue;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.rfind("HTTP/1.1 200", 0) == 0;
}

// A board program's requests for `count` tracks, none of them read.
int AskAndReadNothing(const std::string& port, int count) {
  const int fd = test::OpenAsEmulator(port);
  if (fd < 0)
    return -1;
  test::Bytes requests;
  for (int i = 0; i < count; ++i) {
    const test::Bytes read = test::FrameBytes("READ", DriveTrack(0, 1), MaxTrackLen);
    requests.insert(requests.end(), read.begin(), read.end());
  }
  TBoardClient(fd).Send(requests);
  return fd;
}

// The log lines of the server's that tell of dropped replies.
void PrintDropLines(const std::string& out) {
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.find("dropped") != std::string::npos)
      std::printf("  log: %s\n", line.c_str());
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int forPage = argc > 1 ? std::atoi(argv[1]) : 20;
  const int forStop = argc > 2 ? std::atoi(argv[2]) : 200;
  if (forPage <= 0 || forStop <= 0) {
    std::fprintf(stderr,
                 "usage: unread_replies_bench [REQUESTS_FOR_PAGE [REQUESTS_FOR_SIGTERM]]\n");
    return 2;
  }
  test::TTempDir dir;
  const auto image = dir.File("bench.dsk", test::Pattern(2 * MaxTrackLen, 6));
  {
    test::THeadlessServer server({"0=" + image.string()}, {"--web", "127.0.0.1:0"});
    std::optional<std::string> line;
    int page = -1;
    while (page < 0 && (line = server.Process().ReadLine(10000)))
      page = PagePort(*line);
    if (server.Port().empty() || page < 0) {
      std::fprintf(stderr, "unread_replies_bench: the server did not start: %s\n",
                   server.Process().Err().c_str());
      return 1;
    }
    const int board = AskAndReadNothing(server.Port(), forPage);
    const auto start = Clock::now();
    const bool answered = StatusAnswers(page);
    std::printf("web status with %d track requests unread: %s after %.2f s\n", forPage,
                answered ? "answered" : "not answered", SecondsSince(start));
    ::close(board);
    server.Process().Signal(SIGTERM);
    server.Process().Wait(LimitMs);
    PrintDropLines(server.Process().Out());
  }
  {
    test::THeadlessServer server({"0=" + image.string()});
    if (server.Port().empty()) {
      std::fprintf(stderr, "unread_replies_bench: the server did not start: %s\n",
                   server.Process().Err().c_str());
      return 1;
    }
    const int board = AskAndReadNothing(server.Port(), forStop);
    // The server has begun on them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    server.Process().Signal(SIGTERM);
    const std::optional<int> status = server.Process().Wait(LimitMs);
    const double seconds = SecondsSince(start);
    if (status)
      std::printf("SIGTERM with %d track requests unread: ended (status %d) after %.2f s\n",
                  forStop, *status, seconds);
    else
      std::printf("SIGTERM with %d track requests unread: still running after %.2f s (killed)\n",
                  forStop, seconds);
    ::close(board);
    PrintDropLines(server.Process().Out());
  }
  return 0;
}
