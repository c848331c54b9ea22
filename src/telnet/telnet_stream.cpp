#include "telnet_stream.h"

#include <algorithm>

namespace vorlane {

TTelnetStream::TTelnetStream(std::uint32_t bitsPerSecond, std::string who)
    : Line(bitsPerSecond, who), Who(std::move(who)) {}

std::vector<std::uint8_t> TTelnetStream::Opening() {
  return Line.Opening();
}

void TTelnetStream::Take(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& answers) {
  if (Taken == Data.size()) {
    Data.clear();
    Taken = 0;
  }
  const bool settingUp = Setup() == TLineSetup::Pending;
  Line.Take(bytes, count, Data, answers);
  if (!settingUp || !TooMuch.empty())
    return;
  SetupBytes += count;
  if (Line.Setup() != TLineSetup::Pending)
    return;
  if (Data.size() - Taken > MaxEarlyData)
    TooMuch = "the far end " + Who + " sent more than " + std::to_string(MaxEarlyData) +
              " bytes before its line was set up";
  else if (SetupBytes > MaxSetupBytes)
    TooMuch = "the far end " + Who + " sent more than " + std::to_string(MaxSetupBytes) +
              " bytes before its line was set up";
}

std::size_t TTelnetStream::Read(std::uint8_t* buffer, std::size_t count) {
  const std::size_t n = std::min(count, Data.size() - Taken);
  std::copy_n(Data.begin() + static_cast<std::ptrdiff_t>(Taken), n, buffer);
  Taken += n;
  return n;
}

TLineSetup TTelnetStream::Setup() const {
  return TooMuch.empty() ? Line.Setup() : TLineSetup::Refused;
}

const std::string& TTelnetStream::Refusal() const {
  return TooMuch.empty() ? Line.Refusal() : TooMuch;
}

}  // namespace vorlane
