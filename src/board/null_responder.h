// The floor for the benchmark: answers every request on its own thread with bytes prepared
// beforehand, touching no image and waiting for no timer. What a server adds to an exchange is
// what it takes beyond this.
#pragma once

#include <atomic>
#include <thread>

namespace vorlane {

class TNullResponder {
 public:
  // Serves the descriptor (not owned) until Stop or destruction.
  explicit TNullResponder(int fd);
  ~TNullResponder();
  TNullResponder(const TNullResponder&) = delete;
  TNullResponder& operator=(const TNullResponder&) = delete;

  void Stop();

 private:
  void Serve();
  // Gathers exactly `count` bytes; false when asked to stop or the line failed.
  bool ReadExactly(unsigned char* buffer, std::size_t count);
  bool Send(const unsigned char* buffer, std::size_t count);

  int Fd;
  int WakeRead = -1;
  int WakeWrite = -1;
  std::thread Worker;
};

}  // namespace vorlane
