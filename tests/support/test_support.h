// What the tests above the core add to the core's fixtures: the board's side of the line.
#pragma once

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "board_client.h"
#include "core_support.h"
#include "frame.h"

namespace vorlane::test {

// The mask of a status poll that was answered; nothing when it was not.
inline std::optional<std::uint16_t> MaskOf(const TStatResult& stat) {
  if (stat.Error != TBoardError::None)
    return std::nullopt;
  return stat.Mask;
}

// The board announces a track write and is accepted; the block is still to come. Call it under
// ASSERT_NO_FATAL_FAILURE.
inline void AnnounceWrite(TBoardClient& board, int drive, int track, int timeoutMs = 5000) {
  ASSERT_TRUE(board.SendFrame(CmdWrite, DriveTrack(drive, track), MaxTrackLen));
  TBoardError error = TBoardError::None;
  const std::optional<TFrame> accept = board.ReceiveFrame(timeoutMs, &error);
  ASSERT_TRUE(accept) << Describe(error);
  ASSERT_EQ(accept->Param1, wsOK);
}

}  // namespace vorlane::test
