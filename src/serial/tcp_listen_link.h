// The engine's link as a TCP port that one client at a time connects to: an emulator whose
// emulated board's serial port is a TCP socket. It keeps up with clients coming and going, as
// the virtual port keeps up with board programs: each reads its own replies and nothing left
// from the one before. A client arriving while another is served is turned away, unless the one
// served has sent nothing for a while (a stray connection, a peer whose host vanished), which
// then gives way; on a loopback address a program of another user is turned away too. Each
// turning away is told, so that the operator learns why an emulator gets no answers.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>

#include "clock.h"
#include "link.h"
#include "port_failure.h"

namespace vorlane {

// What is told of the turned away, in one line each: the same kind of line at most once in this
// long, with how many more there were since.
inline constexpr int NoticeIntervalMs = 10000;

struct TListenOptions {
  // How long the client served may send nothing before a newcomer takes its place. A board
  // polls many times a second whenever it runs; an emulator that is paused, or a program that
  // connected by mistake, sends nothing at all.
  int IdleLimitMs = 10000;
  // On a loopback address, whether programs of every user of this machine are served, not only
  // those of this program's user: the board's protocol has no password, and whoever is served
  // reads and writes every image. The refusal of another user's program says how the operator
  // lets every local user in, when the program has a way (AnyLocalUserHow).
  bool AnyLocalUser = false;
  std::string AnyLocalUserHow = {};
  // Told, in the system's words, of each client turned away and of each that gave way.
  std::function<void(const std::string& line)> Notice = {};
  TClock Clock = SteadyNow;
};

class TTcpListenLink final : public ISerialLink {
 public:
  // `name` is the line's name as the operator gave it, for what is told.
  explicit TTcpListenLink(std::string name, TListenOptions options = {});
  ~TTcpListenLink() override;

  // Listens on `address`:`port`. On failure nothing listens, `failure` says why.
  bool Listen(const QHostAddress& address, quint16 port, TPortFailure& failure);

  // Bytes of the client served now; none without one.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t count) override;
  // A reply goes only to the client whose request was read: one that has left since gets
  // nothing, and neither does one that came after it. Never waits. A client that takes nothing
  // of its replies, so that they pile up past MaxNetworkBacklog, is dropped.
  void WriteWaiting(const std::uint8_t* buffer, std::size_t count) override;
  // A listening port is never lost: a client that goes is a closing, and the next one is served.
  bool Lost() const override { return false; }
  // An emulator hands its emulated port's bytes over as they are sent, at the emulated speed
  // and as its own scheduling lets it, so a frame may come in pieces further apart than a tick.
  int PartialFrameLimitMs() const override;
  unsigned long FarEndClosings() const override { return Closings; }
  bool TakenInTurn() const override { return true; }
  void Close() override;
  void SetArrivalHandler(std::function<void()> handler) override { Arrival = std::move(handler); }

  // Clients turned away, for the tests and the log.
  unsigned long Refused() const { return RefusedCount; }

 private:
  // A kind of line told at most once per NoticeIntervalMs.
  struct TNoticeKind {
    TTimePoint LastSaid{};
    bool Said = false;
    unsigned long Since = 0;
  };

  void TakeNewcomers();
  // Whether `newcomer` may be served at all (its user); false when it was turned away.
  bool Admitted(QTcpSocket& newcomer, const std::string& who);
  void TurnAway(QTcpSocket* newcomer);
  void Tell(TNoticeKind& kind, const std::string& line);
  void Serve(QTcpSocket* newcomer, const std::string& who);
  bool ClientStillThere();
  void ClientGone();
  void Notify();

  const std::string Name;
  const TListenOptions Options;
  QTcpServer Server;
  bool OnLoopback = false;
  QTcpSocket* Client = nullptr;
  std::string ClientShown;
  TTimePoint LastHeard{};
  unsigned long Closings = 0;
  // Closings when the last bytes were read: the asker's.
  unsigned long AskerClosings = 0;
  unsigned long RefusedCount = 0;
  TNoticeKind BusyNotices;
  TNoticeKind UserNotices;
  std::function<void()> Arrival;
  // Closed by its owner, maybe from inside the news it was given: no newcomer is served after.
  bool IsClosed = false;
};

// A client's address as shown: "127.0.0.1:50312", "[::1]:50312".
std::string PeerShown(const QTcpSocket& socket);

}  // namespace vorlane
