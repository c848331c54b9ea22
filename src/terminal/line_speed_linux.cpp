// Kept apart because the kernel's termios2 header clashes with <termios.h>, and only termios2
// sets a speed that has no standard Bxxx constant (403200, 76800).
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "board_port.h"

namespace vorlane {

bool SetAnyLineSpeed(int fd, unsigned bitsPerSecond) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0)
    return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = bitsPerSecond;
  tio.c_ospeed = bitsPerSecond;
  if (::ioctl(fd, TCSETS2, &tio) != 0)
    return false;
  // A driver may round to what its clock can make; a speed far off would garble every byte.
  struct termios2 check {};
  if (::ioctl(fd, TCGETS2, &check) != 0)
    return false;
  if (check.c_ospeed * 100 < bitsPerSecond * 97 || check.c_ospeed * 100 > bitsPerSecond * 103) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace vorlane
