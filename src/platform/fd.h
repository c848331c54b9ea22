// A POSIX descriptor owned by one object and closed when it goes, so that no failure path
// leaks one: the library's folder and files, a download's image.
#pragma once

namespace vorlane {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd();
  TFd(TFd&& other) noexcept : Fd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd; }
  bool Valid() const { return Fd >= 0; }
  int Release() {
    int fd = Fd;
    Fd = -1;
    return fd;
  }

 private:
  int Fd = -1;
};

}  // namespace vorlane
