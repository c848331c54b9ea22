// Windows times a serial read's interval time-out, as every kernel timer, by its system clock,
// which ticks every 15.6 ms unless a program asks for a finer one: a frame would reach the
// server up to about 16 ms after its last byte, on every exchange. Other systems have no such
// setting.
#pragma once

namespace vorlane {

// While one lives, the system clock ticks every millisecond, also while the window is minimised
// or hidden (Windows 11 otherwise lets a hidden window's request lapse).
class TFineTimerHold {
 public:
  TFineTimerHold();
  ~TFineTimerHold();
  TFineTimerHold(const TFineTimerHold&) = delete;
  TFineTimerHold& operator=(const TFineTimerHold&) = delete;

 private:
  bool Held = false;
};

}  // namespace vorlane
