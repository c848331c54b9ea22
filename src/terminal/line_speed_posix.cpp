// Systems without Linux's termios2 set only the speeds that have a standard constant.
#include <termios.h>

#include <cerrno>

#include "board_port.h"

namespace vorlane {

bool SetAnyLineSpeed(int fd, unsigned bitsPerSecond) {
  speed_t speed = 0;
  switch (bitsPerSecond) {
    case 9600:
      speed = B9600;
      break;
    case 19200:
      speed = B19200;
      break;
    case 38400:
      speed = B38400;
      break;
    case 230400:
      speed = B230400;
      break;
    default:
      errno = EINVAL;
      return false;
  }
  termios tio{};
  return ::tcgetattr(fd, &tio) == 0 && ::cfsetspeed(&tio, speed) == 0 &&
         ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace vorlane
