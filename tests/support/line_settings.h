// What the terminal driver says the line is set to, read back through the controller side.
#pragma once

struct TLineSettings {
  unsigned Speed = 0;  // bits per second, standard or not
  bool EightBits = false;
  bool Parity = false;
  bool TwoStopBits = false;
  bool HardwareFlow = false;
  bool SoftwareFlow = false;
};

// Reads the settings of a pseudo-terminal pair; false when the driver will not say.
bool ReadLineSettings(int fd, TLineSettings& out);
