// What the tests above the core add to the core's fixtures: the board's side of the line.
#pragma once

#include <cstdint>
#include <optional>

#include "board_client.h"
#include "core_support.h"

namespace vorlane::test {

// The mask of a status poll that was answered; nothing when it was not.
inline std::optional<std::uint16_t> MaskOf(const TStatResult& stat) {
  if (stat.Error != TBoardError::None)
    return std::nullopt;
  return stat.Mask;
}

}  // namespace vorlane::test
