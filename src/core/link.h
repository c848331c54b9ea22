// What the server needs of the serial line, and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "port_failure.h"

namespace vorlane {

// How long a track write's data block may take to arrive, counted from the "WRIT" reply.
inline constexpr int BlockLimitMs = 5000;

// A write that the other side takes nothing of for this long is given up. A real port drains at
// line speed whoever listens, but a pseudo-terminal whose reader has gone, or an adapter wedged
// by its driver, takes nothing more; without a limit one unread reply would hang the server for
// good. The board learns of the lost reply through its own time limit.
inline constexpr int WriteStallLimitMs = 5000;

// How long half a frame may wait for its second half on a line over a network. A Wi-Fi hop to a
// serial server, or a retransmission on a busy network, holds bytes back for tens of
// milliseconds and now and then for a hundred or two; a quarter of a second rides those out. It
// stays well inside the board's wait for an answer (vorlane-board waits two seconds), so half a
// frame left by a lost byte is still dropped before the board asks again, and the line falls
// back into step.
inline constexpr int NetworkPartialFrameLimitMs = 250;

// Where a line stands. A line that reaches its far end later (a TCP connection, an RFC 2217
// line's set-up) starts Connecting and tells its owner when it is Open; any line may become Lost
// (the device went away, the connection ended). Lost is for good: the owner makes a new line.
enum class TLineState { Connecting, Open, Lost };

class ISerialLink {
 public:
  virtual ~ISerialLink() = default;

  // Never waits: returns the bytes that have already arrived, at most `count`, possibly none.
  // A failed read, or a link with no port open, gives 0.
  virtual std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) = 0;

  // Waits until every byte has been handed to the driver, or gives up once the line has taken
  // nothing for the link's stall limit (WriteStallLimitMs unless the link was given another).
  // While it waits, the arrival handler may be called (a link that runs its owner's event loop
  // to wait does so), so the caller must be ready to be entered again. Failures are not reported
  // here: the board notices a lost reply through its own time limit, and a failed line shows in
  // Lost(). With no port nothing is sent.
  virtual void WriteWaiting(const std::uint8_t* buffer, std::size_t count) = 0;

  // Set once the line failed for good: the device went away (an adapter pulled out), hung up,
  // or a read or write failed. Reads then give 0 and writes send nothing.
  virtual bool Lost() const = 0;
  // Why it was lost, in the system's words; empty when it was not, or nobody could tell.
  virtual std::string LostReason() const { return {}; }

  // Connecting until the far end is reached and the line set up; a line that is had at once is
  // Open from its making. Changes are told through the arrival handler.
  virtual TLineState State() const { return Lost() ? TLineState::Lost : TLineState::Open; }
  // Why the line is Connecting (what it waits for) or Lost; empty while Open.
  virtual TPortFailure Failure() const {
    if (!Lost())
      return {};
    const std::string reason = LostReason();
    return {TPortProblem::Other, reason.empty() ? "the port failed" : reason};
  }

  // How long half a frame may wait for its next byte on this line before it is taken for the
  // remains of a lost byte and dropped; 0 for one tick, as on a serial line, where the board
  // sends each frame in one burst. A line over a network may hold a frame's second half back
  // for longer than a tick (a Wi-Fi hop to a serial server).
  virtual int PartialFrameLimitMs() const { return 0; }

  // How many times a program at the far end has closed the line, on a line that board programs
  // take in turn (a virtual port: an emulator restarting, one vorlane-board command after
  // another); 0 on a line that never tells. Bytes a read returns come from the program that held
  // the line when this count was what it is on the read's return. When it has changed, what the
  // engine gathered before (half a frame, part of a block) was the closed program's, and the next
  // program's bytes must not be glued to it.
  virtual unsigned long FarEndClosings() const { return 0; }
  // Whether board programs take this line in turn and it tells when each has closed it
  // (FarEndClosings): it knows whose each byte is, so that, made before any program held it, it
  // brings nothing of an exchange begun before.
  virtual bool TakenInTurn() const { return false; }

  // Lets go of the device now (another program, or this one, may open it at once) and tells of
  // nothing more. The object itself may still be inside its own notification, so its owner
  // destroys it later.
  virtual void Close() {}

  // Called whenever bytes may have arrived or the line's state may have changed (opened, failed),
  // on the thread that owns the link. A link that cannot tell never calls it; its owner then
  // reads it on every tick. The owner must not destroy the link from inside this call.
  virtual void SetArrivalHandler(std::function<void()> handler) { (void)handler; }
};

}  // namespace vorlane
