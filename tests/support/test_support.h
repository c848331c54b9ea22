// What the tests above the core add to the core's fixtures: the board's side of the line.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "board_client.h"
#include "board_port.h"
#include "core_support.h"
#include "frame.h"

namespace vorlane::test {

// A loopback TCP port nobody listens on now, for a line to listen on or a far end to be started
// at later.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The mask of a status poll that was answered; nothing when it was not.
inline std::optional<std::uint16_t> MaskOf(const TStatResult& stat) {
  if (stat.Error != TBoardError::None)
    return std::nullopt;
  return stat.Mask;
}

// A board whose line the server has just opened polls until it is answered, as a real board
// does: what comes over a line just served is thrown away until the line has been quiet for a
// tick, as it may be the rest of a block the change cut. Each poll waits `eachMs` for its answer;
// the mask of the first answered, or nothing when none of `polls` was. A late answer to a poll
// given up is read and dropped, so that the next exchange finds its own.
inline std::optional<std::uint16_t> StatUntilServed(TBoardClient& board, int drive = 0,
                                                    bool headLoaded = false, int track = 0,
                                                    int polls = 30, int eachMs = 200) {
  const int timeout = board.Timeout();
  board.SetTimeout(eachMs);
  std::optional<std::uint16_t> mask;
  for (int poll = 0; poll < polls && !mask; ++poll) {
    const TStatResult stat = board.Stat(drive, headLoaded, static_cast<std::uint16_t>(track));
    if (stat.Error == TBoardError::None)
      mask = stat.Mask;
  }
  TBoardError error = TBoardError::None;
  while (!board.Receive(1, 50, &error).empty()) {
  }
  board.SetTimeout(timeout);
  return mask;
}

// Opens a port's device as an emulator does: raw as the terminal already is, nothing drained,
// and tried again while it is refused as held (a virtual port refuses others while a program has
// it, until its server has taken that program's close). -1, with errno, when it never opened.
inline int OpenAsEmulator(const std::string& path, const TPortWait& wait = {}) {
  int fd = -1;
  TryWhileHeld(
      [&] {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return fd >= 0                      ? TOpenTry::Done
               : IsHeldRefusal(errno, path) ? TOpenTry::Held
                                            : TOpenTry::Failed;
      },
      wait);
  return fd;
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
