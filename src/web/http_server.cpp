#include "http_server.h"

#include <QJsonDocument>
#include <QJsonObject>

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
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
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

THttpConnection::THttpConnection(QTcpSocket* socket, const THttpLimits& limits, QObject* parent)
    : QObject(parent), Socket(socket), Limits(limits) {
  Socket->setParent(this);
  Idle.setSingleShot(true);
  Idle.setInterval(Limits.IdleMs);
  connect(&Idle, &QTimer::timeout, this, &THttpConnection::OnIdle);
  connect(Socket, &QTcpSocket::readyRead, this, &THttpConnection::OnReadable);
  connect(Socket, &QTcpSocket::bytesWritten, this, [this] {
    if (State != TState::Gone)
      Idle.start();
  });
  connect(Socket, &QTcpSocket::disconnected, this, &THttpConnection::Drop);
  connect(Socket, &QTcpSocket::errorOccurred, this, [this] {
    // The peer's close after a whole answer is no error of its; anything else ends it too.
    Drop();
  });
  Idle.start();
}

void THttpConnection::OnReadable() {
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
    if (end < 0) {
      if (In.size() > Limits.MaxHeadBytes)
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
    State = TState::Body;
    emit HeadReady(this);
    if (State != TState::Body)
      return;
    if (!Sink && Req.ContentLength > Limits.MaxSmallBody) {
      Fail(413, QStringLiteral("The request's body is larger than this server takes."));
      return;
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

void THttpConnection::OpenStream(const QByteArray& type) {
  if (State >= TState::Answered)
    return;
  State = TState::Streaming;
  Socket->write(Head(200, type, -1, {{"Connection", "close"}}) + "\r\n");
  Idle.start();
}

void THttpConnection::Send(const QByteArray& bytes) {
  if (State != TState::Streaming)
    return;
  if (Socket->bytesToWrite() + bytes.size() > Limits.MaxStreamBacklog) {
    Drop();
    return;
  }
  if (Socket->bytesToWrite() == 0)
    Idle.start();
  Socket->write(bytes);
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
  Drop();
}

void THttpConnection::Drop() {
  if (State == TState::Gone)
    return;
  State = TState::Gone;
  Idle.stop();
  // A body sink still here belongs to a request broken off: it goes, and its file with it.
  Sink.reset();
  Socket->abort();
  emit Closed(this);
  deleteLater();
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

void THttpServer::OnNewConnection() {
  while (QTcpSocket* socket = Listener.nextPendingConnection()) {
    if (Open >= Limits.MaxConnections) {
      // Said in one short answer that fits any socket buffer, then gone.
      socket->write(
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: 44\r\n\r\n"
          "{\"error\":\"Too many connections; try later\"}\n");
      socket->disconnectFromHost();
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      continue;
    }
    ++Open;
    auto* connection = new THttpConnection(socket, Limits, this);
    connect(connection, &THttpConnection::HeadReady, this,
            [this](THttpConnection* c) { Handler.OnHead(*c); });
    connect(connection, &THttpConnection::RequestReady, this,
            [this](THttpConnection* c) { Handler.OnRequest(*c); });
    connect(connection, &THttpConnection::Closed, this, [this] { --Open; });
  }
}

}  // namespace vorlane
