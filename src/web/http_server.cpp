#include "http_server.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/socket.h>

#include <cstring>

namespace vorlane {

QByteArray StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

namespace {

QByteArray Head(int status, const QByteArray& type, qint64 length, const THeaderList& extra) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + StatusText(status) + "\r\n";
  if (!type.isEmpty())
    head += "Content-Type: " + type + "\r\n";
  if (length >= 0)
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : extra)
    head += name + ": " + value + "\r\n";
  return head;
}

}  // namespace

THttpConnection::THttpConnection(QTcpSocket* socket, const THttpLimits& limits, QObject* parent,
                                 TLoopWatch* loop)
    : QObject(parent), Socket(socket), Limits(limits), Loop(loop) {
  Socket->setParent(this);
  Idle.setSingleShot(true);
  Idle.setInterval(Limits.IdleMs);
  connect(&Idle, &QTimer::timeout, this, &THttpConnection::OnIdle);
  connect(Socket, &QTcpSocket::readyRead, this, &THttpConnection::OnReadable);
  connect(Socket, &QTcpSocket::bytesWritten, this, &THttpConnection::OnWritten);
  HeadDeadline.setSingleShot(true);
  HeadDeadline.setInterval(Limits.HeadDeadlineMs);
  connect(&HeadDeadline, &QTimer::timeout, this, [this] {
    if (State == TState::Head)
      Fail(408, QStringLiteral("The request's head did not come in time."));
  });
  HeadDeadline.start();
  BodyRate.setInterval(Limits.BodyRateWindowMs);
  connect(&BodyRate, &QTimer::timeout, this, [this] {
    const qint64 least = Limits.MinBodyBytesPerSecond * Limits.BodyRateWindowMs / 1000;
    if (State == TState::Body && BodyTaken - BodyAtLastLook < least) {
      BodyRate.stop();
      Sink.reset();
      Fail(408, QStringLiteral("The request's body comes too slowly."));
      return;
    }
    BodyAtLastLook = BodyTaken;
  });
  StreamStall.setSingleShot(true);
  StreamStall.setInterval(Limits.StreamStallMs);
  connect(&StreamStall, &QTimer::timeout, this, &THttpConnection::Reset);
  connect(Socket, &QTcpSocket::disconnected, this, &THttpConnection::Drop);
  connect(Socket, &QTcpSocket::errorOccurred, this, [this] {
    // The peer's close after a whole answer is no error of its; anything else ends it too.
    Drop();
  });
  Idle.start();
}

void THttpConnection::OnReadable() {
  const auto watched = Watched(Loop, "an HTTP read");
  if (State != TState::Head && State != TState::Body) {
    // Nothing more is read for a request once it is answered; what comes is thrown away so it
    // cannot pile up.
    Socket->readAll();
    return;
  }
  Idle.start();
  const QByteArray data = Socket->readAll();
  if (State == TState::Head) {
    In += data;
    qsizetype end = In.indexOf("\r\n\r\n");
    // Lines end in CR LF; a bare LF would leave the head waiting for an end it never gets. Only
    // the head is looked at: a body may hold what it likes.
    const qsizetype headEnd = end < 0 ? In.size() : end + 4;
    for (qsizetype at = In.indexOf('\n'); at >= 0 && at < headEnd; at = In.indexOf('\n', at + 1)) {
      if (at == 0 || In[at - 1] != '\r') {
        Fail(400, QStringLiteral("The request's lines must end in CR LF."));
        return;
      }
    }
    if (end < 0) {
      // The blank line can begin no sooner than where what came last could be its start: past
      // the limit there, this head is too large however the rest is split.
      qsizetype earliestEnd = In.size();
      for (const char* start : {"\r\n\r", "\r\n", "\r"}) {
        if (In.endsWith(start)) {
          earliestEnd -= static_cast<qsizetype>(std::strlen(start));
          break;
        }
      }
      if (earliestEnd > Limits.MaxHeadBytes)
        Fail(431, QStringLiteral("The request's header is larger than this server takes."));
      return;
    }
    if (end > Limits.MaxHeadBytes) {
      Fail(431, QStringLiteral("The request's header is larger than this server takes."));
      return;
    }
    QString reason;
    if (!ParseRequestHead(In.left(end), Req, reason)) {
      Fail(400, reason);
      return;
    }
    const QByteArray rest = In.mid(end + 4);
    In.clear();
    HeadDeadline.stop();
    State = TState::Body;
    emit HeadReady(this);
    if (State != TState::Body)
      return;
    if (!Sink && Req.ContentLength > Limits.MaxSmallBody) {
      Fail(413, QStringLiteral("The request's body is larger than this server takes."));
      return;
    }
    if (BodyTaken + rest.size() < Req.ContentLength) {
      BodyAtLastLook = 0;
      BodyRate.start();
      // A client that asked first (curl does for an upload) may send its body now: the head
      // has passed the guard and the size check.
      // (An HTTP/1.0 client knows no such answer.)
      if (Req.Version == "HTTP/1.1" && Req.Field("expect").toLower() == "100-continue" &&
          rest.isEmpty())
        Socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // What came with the head is the body's start.
    In = rest;
  } else {
    In = data;
  }
  // The body: as much as was announced, and nothing after it.
  const qint64 wanted = Req.ContentLength - BodyTaken;
  const QByteArray part = In.left(wanted);
  In.clear();
  BodyTaken += part.size();
  if (Sink) {
    QString reason;
    if (!part.isEmpty() && !Sink->Write(part.constData(), part.size(), reason)) {
      Sink.reset();
      Fail(500, QStringLiteral("The upload could not be stored: %1").arg(reason));
      return;
    }
  } else {
    Req.Body += part;
  }
  if (BodyTaken == Req.ContentLength) {
    BodyRate.stop();
    State = TState::Deferred;
    emit RequestReady(this);
  }
}

void THttpConnection::Fail(int status, const QString& message) {
  ReplyError(status, message);
}

void THttpConnection::Reply(int status, const QByteArray& type, const QByteArray& body,
                            const THeaderList& extra) {
  if (State >= TState::Answered)
    return;
  State = TState::Answered;
  THeaderList all = extra;
  all.emplace_back("Connection", "close");
  Socket->write(Head(status, type, body.size(), all) + "\r\n" + body);
  Idle.start();
  // Closes once the answer has gone out; the client's close (or its reset) then ends the
  // connection.
  Socket->disconnectFromHost();
}

void THttpConnection::ReplyJson(int status, const QByteArray& json, const THeaderList& extra) {
  Reply(status, "application/json", json, extra);
}

void THttpConnection::ReplyError(int status, const QString& message, const THeaderList& extra) {
  ReplyJson(status,
            QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
                    .toJson(QJsonDocument::Compact) +
                "\n",
            extra);
}

void THttpConnection::ReplyInPieces(int status, const QByteArray& type, qint64 length,
                                    const THeaderList& extra,
                                    std::function<QByteArray(qint64 offset)> next) {
  if (State >= TState::Answered)
    return;
  State = TState::Answered;
  THeaderList all = extra;
  all.emplace_back("Connection", "close");
  Pieces = std::move(next);
  PiecesLength = length;
  PiecesSent = 0;
  Socket->write(Head(status, type, length, all) + "\r\n");
  Idle.start();
  SendPieces();
}

void THttpConnection::SendPieces() {
  // A little ahead of the client, never the whole answer: what waits in this process stays small.
  constexpr qint64 Ahead = 64 * 1024;
  while (Pieces && PiecesSent < PiecesLength && Socket->bytesToWrite() < Ahead) {
    const QByteArray piece = Pieces(PiecesSent).left(PiecesLength - PiecesSent);
    if (piece.isEmpty()) {
      // The file ended short: the client sees the answer end before its length.
      Pieces = nullptr;
      Socket->disconnectFromHost();
      return;
    }
    PiecesSent += piece.size();
    Socket->write(piece);
  }
  if (Pieces && PiecesSent >= PiecesLength) {
    Pieces = nullptr;
    Socket->disconnectFromHost();
  }
}

void THttpConnection::OnWritten() {
  // A download's next piece is read from its image here.
  const auto watched = Watched(Loop, "an HTTP write");
  if (State == TState::Gone)
    return;
  Idle.start();
  if (Pieces)
    SendPieces();
  if (State == TState::Streaming) {
    // Moving: the stall counts again from now, or not at all once all is out.
    if (Socket->bytesToWrite() > 0)
      StreamStall.start();
    else
      StreamStall.stop();
  }
}

void THttpConnection::OpenStream(const QByteArray& type) {
  if (State >= TState::Answered)
    return;
  State = TState::Streaming;
  // Little may wait in the system's buffer for a client that does not read: the backlog shows
  // here, where it is counted.
  Socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, Limits.StreamSendBuffer);
  Socket->write(Head(200, type, -1, {{"Connection", "close"}}) + "\r\n");
  Idle.start();
}

void THttpConnection::Send(const QByteArray& bytes) {
  if (State != TState::Streaming)
    return;
  if (Socket->bytesToWrite() + bytes.size() > Limits.MaxStreamBacklog) {
    Reset();
    return;
  }
  if (Socket->bytesToWrite() == 0)
    Idle.start();
  Socket->write(bytes);
  if (Socket->bytesToWrite() > 0 && !StreamStall.isActive())
    StreamStall.start();
}

void THttpConnection::OnIdle() {
  switch (State) {
    case TState::Deferred:
      Idle.start();
      return;
    case TState::Streaming:
      // A stream with nothing to send is quiet, not stuck.
      if (Socket->bytesToWrite() == 0) {
        Idle.start();
        return;
      }
      break;
    default:
      break;
  }
  Reset();
}

void THttpConnection::Reset() {
  // Closed with a reset, not the usual close: what is still unsent for a client that takes
  // nothing is thrown away at once, instead of waiting in the system for minutes.
  if (State != TState::Gone && Socket->socketDescriptor() >= 0) {
    const linger now{1, 0};
    ::setsockopt(static_cast<int>(Socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                 sizeof now);
  }
  Drop();
}

void THttpConnection::Drop() {
  if (State == TState::Gone)
    return;
  State = TState::Gone;
  Idle.stop();
  HeadDeadline.stop();
  BodyRate.stop();
  StreamStall.stop();
  Pieces = nullptr;
  // A body sink still here belongs to a request broken off: it goes, and its file with it.
  Sink.reset();
  Socket->abort();
  emit Closed(this);
  deleteLater();
}

QString PeerKey(const QHostAddress& peer) {
  bool v4 = false;
  const quint32 mapped = peer.toIPv4Address(&v4);
  if (v4)
    return QHostAddress(mapped).toString();
  if (peer.protocol() != QAbstractSocket::IPv6Protocol)
    return peer.toString();
  // One IPv6 network (a /64) is one machine's or one household's: its addresses are as many as
  // a guesser likes.
  Q_IPV6ADDR bytes = peer.toIPv6Address();
  for (int i = 8; i < 16; ++i)
    bytes[i] = 0;
  return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

THttpServer::THttpServer(IHttpHandler& handler, THttpLimits limits, QObject* parent)
    : QObject(parent), Handler(handler), Limits(limits) {
  connect(&Listener, &QTcpServer::newConnection, this, &THttpServer::OnNewConnection);
}

bool THttpServer::Listen(const QHostAddress& address, quint16 port, QString& reason) {
  if (!Listener.listen(address, port)) {
    reason = Listener.errorString();
    return false;
  }
  return true;
}

bool THttpServer::ShedFor(const QString& newcomer) {
  // The address that holds the most, if it is another's and holds more than one.
  const QString* heaviest = nullptr;
  int most = 1;
  for (const auto& [peer, count] : PerPeer) {
    if (count > most && peer != newcomer) {
      most = count;
      heaviest = &peer;
    }
  }
  if (!heaviest)
    return false;
  // Its connection that has waited longest for a head: a client that has not sent one in all
  // that time is the one least like a person's browser.
  for (const auto& [connection, peer] : Live) {
    if (connection && peer == *heaviest && connection->WaitingForHead()) {
      connection->Reset();
      return true;
    }
  }
  return false;
}

void THttpServer::OnNewConnection() {
  while (QTcpSocket* socket = Listener.nextPendingConnection()) {
    const QString peer = PeerKey(socket->peerAddress());
    // All taken: a few addresses must not hold everybody else out, so one of the address that
    // holds the most gives way, if it has a connection that is still only waiting for a head.
    if (Open >= Limits.MaxConnections && PerPeer[peer] < Limits.MaxConnectionsPerPeer)
      ShedFor(peer);
    const bool full = Open >= Limits.MaxConnections;
    if (full || PerPeer[peer] >= Limits.MaxConnectionsPerPeer) {
      // Said in one short answer that fits any socket buffer, then gone.
      const QByteArray body = full ? "{\"error\":\"Too many connections; try later\"}\n"
                                   : "{\"error\":\"Too many connections from your address; try "
                                     "later\"}\n";
      socket->write(
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: " +
          QByteArray::number(body.size()) + "\r\n\r\n" + body);
      socket->disconnectFromHost();
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      if (PerPeer[peer] == 0)
        PerPeer.erase(peer);
      continue;
    }
    ++Open;
    ++PerPeer[peer];
    auto* connection = new THttpConnection(socket, Limits, this, Loop);
    connect(
        connection, &THttpConnection::HeadReady, this,
        [this](THttpConnection* c) { Handler.OnHead(*c); });
    connect(connection, &THttpConnection::RequestReady, this,
            [this](THttpConnection* c) { Handler.OnRequest(*c); });
    Live.emplace_back(connection, peer);
    connect(connection, &THttpConnection::Closed, this, [this, peer](THttpConnection* gone) {
      --Open;
      if (--PerPeer[peer] <= 0)
        PerPeer.erase(peer);
      std::erase_if(Live, [gone](const auto& entry) { return entry.first == gone; });
    });
  }
}

}  // namespace vorlane
