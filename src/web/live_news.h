// Live news for the page: Server-Sent Events, one snapshot of the whole status per event. The
// status is looked at on a timer, and only while somebody follows, and sent only when it
// differs from the last one sent: however fast the board goes, a client gets at most one event
// per interval, and a change reaches it within one interval.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

#include "http_server.h"

namespace vorlane {

class TLiveNews : public QObject {
  Q_OBJECT

 public:
  // `snapshot` gives the status as it is now.
  TLiveNews(std::function<QByteArray()> snapshot, int intervalMs = 200, int keepAliveMs = 15000,
            QObject* parent = nullptr);
  // Opens the stream on the connection and sends the status at once.
  void Follow(THttpConnection& connection);
  // Looks at the status now and sends it if it changed (a change made through the API, so the
  // page that made it sees it without waiting for the timer).
  void Tick();
  int Followers() const;

 private:
  void Send(const QByteArray& bytes);

  std::function<QByteArray()> Snapshot;
  std::vector<QPointer<THttpConnection>> Streams;
  QTimer Timer;
  int KeepAliveMs;
  int QuietMs = 0;
  QByteArray Last;
};

}  // namespace vorlane
