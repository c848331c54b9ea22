#include "tcp_listen_link.h"

#include "line_socket.h"
#include "tcp_link.h"

namespace vorlane {

std::string PeerShown(const QTcpSocket& socket) {
  return FarEndShown(socket.peerAddress().toString().toStdString(), socket.peerPort());
}

TTcpListenLink::TTcpListenLink(std::string name, TListenOptions options)
    : Name(std::move(name)), Options(std::move(options)) {
  QObject::connect(
      &Server, &QTcpServer::newConnection, [this] { TakeNewcomers(); });
}

TTcpListenLink::~TTcpListenLink() {
  Close();
}

bool TTcpListenLink::Listen(const QHostAddress& address, quint16 port, TPortFailure& failure) {
  // One client is served, one more may wait in the system's queue to be turned away.
  Server.setMaxPendingConnections(4);
  if (Server.listen(address, port)) {
    OnLoopback = address.isLoopback();
    return true;
  }
  const std::string where = FarEndShown(address.toString().toStdString(), port);
  if (Server.serverError() == QAbstractSocket::AddressInUseError)
    failure = {TPortProblem::InUse, "another program listens on " + where + " already"};
  else
    failure = {TPortProblem::Other,
               "cannot listen on " + where + ": " + Server.errorString().toStdString()};
  return false;
}

int TTcpListenLink::PartialFrameLimitMs() const {
  return NetworkPartialFrameLimitMs;
}

void TTcpListenLink::Notify() {
  if (Arrival)
    Arrival();
}

void TTcpListenLink::Tell(TNoticeKind& kind, const std::string& line) {
  if (!Options.Notice)
    return;
  const TTimePoint now = Options.Clock();
  if (kind.Said && now - kind.LastSaid < std::chrono::milliseconds(NoticeIntervalMs)) {
    ++kind.Since;
    return;
  }
  std::string said = line;
  if (kind.Since > 0)
    said += " (and " + std::to_string(kind.Since) + " more like it since)";
  kind = {now, true, 0};
  Options.Notice(said);
}

bool TTcpListenLink::ClientStillThere() {
  // The client served may have gone a moment before the newcomer came (an emulator restarted, a
  // board program run after another): its leaving may still wait in the event loop behind the
  // newcomer. A look without waiting takes what it sent and notices its end.
  for (int look = 0; look < 8 && Client; ++look)
    if (!Client->waitForReadyRead(0))
      break;
  return Client && Client->state() == QAbstractSocket::ConnectedState;
}

void TTcpListenLink::TurnAway(QTcpSocket* newcomer) {
  ++RefusedCount;
  newcomer->disconnect();
  newcomer->close();
  newcomer->deleteLater();
}

bool TTcpListenLink::Admitted(QTcpSocket& newcomer, const std::string& who) {
  if (!OnLoopback || Options.AnyLocalUser)
    return true;
  const TLoopbackPeer peer = LoopbackPeerOwner(newcomer.socketDescriptor());
  switch (peer.Owner) {
    case TPeerOwner::ThisUser:
    // A system that cannot tell serves every local user, as a listening port always did there.
    case TPeerOwner::Unknown:
      return true;
    case TPeerOwner::Gone:
      // Closed already: nobody to serve, nothing to tell.
      return false;
    case TPeerOwner::OtherUser:
      Tell(UserNotices,
           Name + " turned " + who + " away: it runs as " + peer.User +
               ", and this line serves the programs of " + peer.Us + " alone" +
               (Options.AnyLocalUserHow.empty() ? "" : " (" + Options.AnyLocalUserHow + ")"));
      return false;
  }
  return false;
}

void TTcpListenLink::TakeNewcomers() {
  while (QTcpSocket* newcomer = Server.nextPendingConnection()) {
    const std::string who = PeerShown(*newcomer);
    if (!Admitted(*newcomer, who)) {
      TurnAway(newcomer);
      continue;
    }
    const bool busy = Client && ClientStillThere();
    // The owner may close the line from inside the news of what the one served sent, or of its
    // leaving; the newcomer then has nothing to be served by.
    if (IsClosed) {
      TurnAway(newcomer);
      return;
    }
    if (busy) {
      const auto silent = Options.Clock() - LastHeard;
      if (silent < std::chrono::milliseconds(Options.IdleLimitMs)) {
        // One board at a time: two would take each other's replies.
        Tell(BusyNotices, Name + " turned " + who + " away: one client is served at a time, and " +
                              ClientShown + " holds the line");
        TurnAway(newcomer);
        continue;
      }
      if (Options.Notice)
        Options.Notice(
            Name + ": " + ClientShown + " sent nothing for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silent).count()) +
            " s and gives way to " + who);
    }
    if (Client)
      ClientGone();
    if (IsClosed) {
      TurnAway(newcomer);
      return;
    }
    Serve(newcomer, who);
  }
}

void TTcpListenLink::Serve(QTcpSocket* newcomer, const std::string& who) {
  // Its own from now on, not the listening server's: a line closed from inside the client's
  // news lets it go later (deleteLater), never while it is still telling.
  newcomer->setParent(nullptr);
  Client = newcomer;
  ClientShown = who;
  LastHeard = Options.Clock();
  SetLineSocketOptions(*Client);
  QObject::connect(Client, &QTcpSocket::readyRead, [this] {
    LastHeard = Options.Clock();
    Notify();
  });
  QObject::connect(Client, &QTcpSocket::disconnected, [this, newcomer] {
    if (Client != newcomer)
      return;
    // A client whose host vanished without closing, found by the system's probes: worth a line,
    // as nothing else tells why the emulator there lost its board.
    const QAbstractSocket::SocketError error = Client->error();
    if (Options.Notice && error != QAbstractSocket::RemoteHostClosedError &&
        error != QAbstractSocket::UnknownSocketError)
      Options.Notice(Name + ": " + ClientShown + " stopped answering (" +
                     Client->errorString().toStdString() + ") and is let go");
    ClientGone();
  });
  Notify();
}

void TTcpListenLink::ClientGone() {
  // What it sent and left unread goes with it.
  QTcpSocket* gone = Client;
  Client = nullptr;
  ClientShown.clear();
  ++Closings;
  gone->disconnect();
  gone->abort();
  gone->deleteLater();
  Notify();
}

std::size_t TTcpListenLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Client || count == 0)
    return 0;
  const qint64 n = Client->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
  if (n <= 0)
    return 0;
  AskerClosings = Closings;
  return static_cast<std::size_t>(n);
}

void TTcpListenLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Client || count == 0 || AskerClosings != Closings)
    return;
  if (Client->bytesToWrite() > MaxNetworkBacklog) {
    // A client that takes nothing is no board: it goes, and the next may come.
    ClientGone();
    return;
  }
  Client->write(reinterpret_cast<const char*>(buffer), static_cast<qint64>(count));
  Client->flush();
}

void TTcpListenLink::Close() {
  IsClosed = true;
  Server.close();
  if (Client) {
    QTcpSocket* gone = Client;
    Client = nullptr;
    gone->disconnect();
    gone->abort();
    gone->deleteLater();
  }
}

}  // namespace vorlane
