// Kept apart because the kernel's termios2 header clashes with <termios.h>: only termios2 tells
// a speed that is not one of the standard Bxxx constants (403200).
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "line_settings.h"

bool ReadLineSettings(int fd, TLineSettings& out) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0)
    return false;
  out.Speed = tio.c_ospeed;
  out.EightBits = (tio.c_cflag & CSIZE) == CS8;
  out.Parity = (tio.c_cflag & PARENB) != 0;
  out.TwoStopBits = (tio.c_cflag & CSTOPB) != 0;
  out.HardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
  out.SoftwareFlow = (tio.c_iflag & (IXON | IXOFF)) != 0;
  return true;
}
