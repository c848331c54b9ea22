// The smallest HTTP/1.1 server the web side needs, on Qt's event loop beside the drive server:
// one request per connection (every answer closes it), bodies taken whole when small or handed
// to a sink as they come when large, and streams (Server-Sent Events) that stay open. Nothing
// here ever waits: sockets are Qt's non-blocking ones, every buffer has a limit, and a client
// that does not send its request or read its answer in time is dropped, so the board's answers
// never wait for a web client.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "http_request.h"
#include "loop_watch.h"

namespace vorlane {

struct THttpLimits {
  int MaxConnections = 32;
  // Below the whole limit, so that one address (one attacker) cannot take every connection.
  int MaxConnectionsPerPeer = 8;
  int MaxHeadBytes = 8 * 1024;
  qint64 MaxSmallBody = 64 * 1024;
  // A client that neither sends more of its request nor takes more of its answer for this long
  // is dropped.
  int IdleMs = 30000;
  // The whole request head must be in this long after the connection is taken, however it
  // trickles in.
  int HeadDeadlineMs = 10000;
  // A body must come at least this fast, counted over each window: a trickle holds nothing.
  qint64 MinBodyBytesPerSecond = 4096;
  int BodyRateWindowMs = 5000;
  // Bytes a stream's client may leave unread in this process before it is dropped; the
  // system's own buffer for a stream is kept small too, so that little piles up there.
  qint64 MaxStreamBacklog = 256 * 1024;
  int StreamSendBuffer = 64 * 1024;
  // A stream whose unread news has not moved for this long is dropped.
  int StreamStallMs = 10000;
};

// Where a large body goes as it arrives. Destroyed without Finish when the client goes first.
class IBodySink {
 public:
  virtual ~IBodySink() = default;
  // False, with the reason, when it cannot take them; the request then ends with a 500.
  virtual bool Write(const char* data, qsizetype count, QString& reason) = 0;
};

using THeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

class THttpConnection : public QObject {
  Q_OBJECT

 public:
  THttpConnection(QTcpSocket* socket, const THttpLimits& limits, QObject* parent,
                  TLoopWatch* loop = nullptr);

  const THttpRequest& Request() const { return Req; }
  QHostAddress Peer() const { return Socket->peerAddress(); }
  // The address of this machine the client reached.
  QHostAddress LocalAddress() const { return Socket->localAddress(); }

  // Sends the answer and closes the connection once it has gone out; whatever else the client
  // sends is ignored.
  void Reply(int status, const QByteArray& type, const QByteArray& body,
             const THeaderList& extra = {});
  // An answer of JSON, and an error in it: {"error": message}.
  void ReplyJson(int status, const QByteArray& json, const THeaderList& extra = {});
  void ReplyError(int status, const QString& message, const THeaderList& extra = {});
  bool Replied() const { return State >= TState::Answered; }
  // Tells the connection its answer will come later (a timer, an unmount waiting for a track
  // write); meanwhile it reads nothing more and is not dropped for idling.
  void Defer() { State = TState::Deferred; }

  // From the head on: the body goes to `sink` as it comes instead of into the request.
  void TakeBodyInto(std::unique_ptr<IBodySink> sink) { Sink = std::move(sink); }
  IBodySink* BodySink() const { return Sink.get(); }

  // An answer of `length` bytes that go out in pieces as the client takes them: `next(offset)`
  // gives the piece from `offset` on (empty when there is no more, which ends the connection
  // short), each asked for in a turn of the event loop of its own.
  void ReplyInPieces(int status, const QByteArray& type, qint64 length, const THeaderList& extra,
                     std::function<QByteArray(qint64 offset)> next);

  // Whether nothing of a request has been read whole yet: the connection waits for its head.
  bool WaitingForHead() const { return State == TState::Head; }
  // Ends the connection at once with a reset: for a client that is dropped, not one whose
  // answer is done.
  void Reset();

  // Starts an answer that does not end: the head goes now, Send adds to it.
  void OpenStream(const QByteArray& type);
  bool Streaming() const { return State == TState::Streaming; }
  // Drops the client when it has left too much unread.
  void Send(const QByteArray& bytes);

 signals:
  void HeadReady(THttpConnection* connection);
  void RequestReady(THttpConnection* connection);
  void Closed(THttpConnection* connection);

 private:
  enum class TState { Head, Body, Deferred, Answered, Streaming, Gone };
  void OnReadable();
  void OnIdle();
  void OnWritten();
  void SendPieces();
  void Drop();
  void Fail(int status, const QString& message);

  QTcpSocket* Socket;
  THttpLimits Limits;
  TLoopWatch* Loop = nullptr;
  QTimer Idle;
  QTimer HeadDeadline;
  QTimer BodyRate;
  QTimer StreamStall;
  qint64 BodyAtLastLook = 0;
  TState State = TState::Head;
  // An answer going out in pieces.
  std::function<QByteArray(qint64 offset)> Pieces;
  qint64 PiecesLength = 0;
  qint64 PiecesSent = 0;
  QByteArray In;
  THttpRequest Req;
  qint64 BodyTaken = 0;
  std::unique_ptr<IBodySink> Sink;
};

// What the server asks of the program that answers.
class IHttpHandler {
 public:
  virtual ~IHttpHandler() = default;
  // The head is in. Answer now, or TakeBodyInto a sink, or do neither: a body up to the small
  // limit is then read whole (a larger one is answered 413 here).
  virtual void OnHead(THttpConnection& connection) = 0;
  // The whole body is in, in the request or through the sink.
  virtual void OnRequest(THttpConnection& connection) = 0;
};

class THttpServer : public QObject {
  Q_OBJECT

 public:
  THttpServer(IHttpHandler& handler, THttpLimits limits = {}, QObject* parent = nullptr);
  // Times each connection's reads and writes (the handler's work among them), so that one that
  // holds the server's thread too long is told.
  void SetLoopWatch(TLoopWatch* watch) { Loop = watch; }
  // False with the system's reason when it cannot listen there.
  bool Listen(const QHostAddress& address, quint16 port, QString& reason);
  quint16 Port() const { return Listener.serverPort(); }
  QHostAddress Address() const { return Listener.serverAddress(); }
  int Connections() const { return Open; }

 private:
  void OnNewConnection();
  // Makes room for a connection from `newcomer` by ending one of another address that holds
  // more than one; false when there is none to end.
  bool ShedFor(const QString& newcomer);

  IHttpHandler& Handler;
  THttpLimits Limits;
  TLoopWatch* Loop = nullptr;
  QTcpServer Listener;
  int Open = 0;
  std::map<QString, int> PerPeer;
  // The connections open, oldest first, with the address each counts against.
  std::vector<std::pair<QPointer<THttpConnection>, QString>> Live;
};

// The address a share of connections (and the password's brake) counts a client by: an IPv4
// address (also one an IPv6 socket shows mapped), or the /64 network of an IPv6 one.
QString PeerKey(const QHostAddress& peer);

// The reason phrase of a status code this server sends.
QByteArray StatusText(int status);

}  // namespace vorlane
