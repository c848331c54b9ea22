// The engine's link over the virtual port (the headless server's --virtual mode): it keeps up
// with board programs opening and closing the device side, so each one reads its own replies and
// nothing left from the one before, and a program that reads nothing costs the server one stall,
// not one per reply.
#pragma once

#include <functional>
#include <string>

#include "link.h"
#include "virtual_port.h"

namespace vorlane {

class TVirtualPortLink final : public ISerialLink {
 public:
  // The port must outlive the link.
  explicit TVirtualPortLink(TVirtualPort& port, int writeStallLimitMs = WriteStallLimitMs);

  // Bytes of the program that holds the port now (see TVirtualPort::Read).
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // A reply goes only to the program whose request was read: once a change of holder has been
  // taken since the last bytes were read, the program that asked has gone, and the one holding
  // the port now (which may have opened it in the same breath) did not ask. Such a reply is
  // dropped, as is one to nobody at all.
  //
  // A reply waits for room while its program reads, and is cut short once the program has taken
  // nothing of it for the stall limit. From then on that program's replies are dropped at once,
  // so that one program that does not read holds up the server (its stop signals, the web side)
  // for one stall limit in all, not for one per reply; that ends when it takes bytes again (room
  // shows on the line at the next reply) or closes the port.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  unsigned long FarEndClosings() const override { return Port.Closings(); }
  bool TakenInTurn() const override { return true; }
  bool Lost() const override { return Port.Failed(); }
  std::string LostReason() const override { return Port.Failure(); }
  void Close() override;

  // Told, in the system's words, when replies begin to be dropped because their program reads
  // nothing, and when that ends with how many were dropped.
  void SetStallNews(std::function<void(const std::string&)> news) { StallNews = std::move(news); }
  // Replies cut short by the stall limit, and replies dropped at once after one.
  unsigned long Stalls() const { return StallCount; }
  unsigned long DroppedReplies() const { return DroppedCount; }

 private:
  // Whether the program whose bytes were read last still has the port.
  bool AskerStillThere() const;
  // Writes the reply, waiting for room; false when it stalled.
  bool WriteWithRoom(const std::uint8_t* buffer, std::size_t count);
  // Ends the dropping once its program has gone.
  void FollowHolder();
  void EndStall(const std::string& how);
  void Say(const std::string& line) const;

  TVirtualPort& Port;
  const int StallLimitMs;
  bool Closed = false;
  // The port's closings when the last bytes were read: the asker's.
  unsigned long AskerClosings;
  // The replies of the program with these closings are dropped at once.
  bool Stalled = false;
  unsigned long StalledClosings = 0;
  unsigned long DroppedInStall = 0;
  unsigned long StallCount = 0;
  unsigned long DroppedCount = 0;
  std::function<void(const std::string&)> StallNews;
};

}  // namespace vorlane
