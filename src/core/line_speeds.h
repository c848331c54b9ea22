// The speeds the line runs at, in the order the operator is offered them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vorlane {

struct TLineSpeed {
  int BitsPerSecond;
  std::string_view Text;  // as the speed list shows it
};

inline constexpr std::array<TLineSpeed, 7> LineSpeeds{{
    {403200, "403.2K"},
    {460800, "460.8K"},
    {230400, "230.4K"},
    {76800, "76.8K"},
    {38400, "38.4K"},
    {19200, "19.2K"},
    {9600, "9.6K"},
}};

// The board's own speed, used whenever no other is chosen.
inline constexpr int DefaultLineSpeed = LineSpeeds[0].BitsPerSecond;

// Bits per second for a list index; no selection (-1) or an unknown index gives the default.
constexpr int LineSpeedForIndex(int index) {
  if (index < 0 || index >= static_cast<int>(LineSpeeds.size()))
    return DefaultLineSpeed;
  return LineSpeeds[static_cast<std::size_t>(index)].BitsPerSecond;
}

// "403200, 460800, ..., 9600", for help texts and messages.
inline std::string LineSpeedList() {
  std::string list;
  for (const TLineSpeed& speed : LineSpeeds)
    list += (list.empty() ? "" : ", ") + std::to_string(speed.BitsPerSecond);
  return list;
}

constexpr bool IsLineSpeed(int bitsPerSecond) {
  for (const TLineSpeed& speed : LineSpeeds)
    if (speed.BitsPerSecond == bitsPerSecond)
      return true;
  return false;
}

}  // namespace vorlane
