#include "tcp_listen_link.h"

#include "tcp_link.h"

namespace vorlane {

TTcpListenLink::TTcpListenLink() {
  QObject::connect(
      &Server, &QTcpServer::newConnection, [this] { TakeNewcomers(); });
}

TTcpListenLink::~TTcpListenLink() {
  Close();
}

bool TTcpListenLink::Listen(const QHostAddress& address, quint16 port, TPortFailure& failure) {
  // One client is served, one more may wait in the system's queue to be turned away.
  Server.setMaxPendingConnections(4);
  if (Server.listen(address, port))
    return true;
  // As the line's name writes it: an IPv6 address in brackets, so its colons and the port's
  // cannot be taken for one another.
  const std::string host = address.toString().toStdString();
  const std::string where =
      (address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + ":" +
      std::to_string(port);
  if (Server.serverError() == QAbstractSocket::AddressInUseError)
    failure = {TPortProblem::InUse, "another program listens on " + where + " already"};
  else
    failure = {TPortProblem::Other,
               "cannot listen on " + where + ": " + Server.errorString().toStdString()};
  return false;
}

void TTcpListenLink::Notify() {
  if (Arrival)
    Arrival();
}

bool TTcpListenLink::ClientStillThere(const std::weak_ptr<void>& alive) {
  // The client served may have gone a moment before the newcomer came (an emulator restarted, a
  // board program run after another): its leaving may still wait in the event loop behind the
  // newcomer. A look without waiting takes what it sent and notices its end.
  for (int look = 0; look < 8; ++look) {
    if (!Client->waitForReadyRead(0))
      break;
    if (alive.expired() || !Client)
      return false;
  }
  return !alive.expired() && Client && Client->state() == QAbstractSocket::ConnectedState;
}

void TTcpListenLink::TakeNewcomers() {
  const std::weak_ptr<void> alive = Life;
  while (QTcpSocket* newcomer = Server.nextPendingConnection()) {
    // The newcomer is the server's child: gone with this line, if the news below ended it.
    const bool busy = Client && ClientStillThere(alive);
    if (alive.expired())
      return;
    if (busy) {
      // One board at a time: two would take each other's replies.
      ++RefusedCount;
      newcomer->disconnect();
      newcomer->close();
      newcomer->deleteLater();
      continue;
    }
    if (Client) {
      ClientGone();
      if (alive.expired())
        return;
    }
    // Its own from now on, not the listening server's: a line closed from inside the client's
    // news lets it go later (deleteLater), never while it is still telling.
    newcomer->setParent(nullptr);
    Client = newcomer;
    SetLowDelay(*Client);
    QObject::connect(
        Client, &QTcpSocket::readyRead, [this] { Notify(); });
    QObject::connect(Client, &QTcpSocket::disconnected, [this, newcomer] {
      if (Client == newcomer)
        ClientGone();
    });
    Notify();
    if (alive.expired())
      return;
  }
}

void TTcpListenLink::ClientGone() {
  // What it sent and left unread goes with it.
  QTcpSocket* gone = Client;
  Client = nullptr;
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
