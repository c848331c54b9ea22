#include "live_news.h"

#include <algorithm>

namespace vorlane {

TLiveNews::TLiveNews(std::function<QByteArray()> snapshot, int intervalMs, int keepAliveMs,
                     QObject* parent)
    : QObject(parent), Snapshot(std::move(snapshot)), KeepAliveMs(keepAliveMs) {
  Timer.setInterval(intervalMs);
  connect(&Timer, &QTimer::timeout, this, &TLiveNews::Tick);
}

int TLiveNews::Followers() const {
  return static_cast<int>(std::count_if(
      Streams.begin(), Streams.end(), [](const auto& s) { return !s.isNull(); }));
}

void TLiveNews::Follow(THttpConnection& connection) {
  connection.OpenStream("text/event-stream");
  const QByteArray now = Snapshot();
  connection.Send("retry: 2000\ndata: " + now + "\n\n");
  Streams.emplace_back(&connection);
  if (!Timer.isActive()) {
    Last = now;
    Timer.start();
  }
}

void TLiveNews::Send(const QByteArray& bytes) {
  for (const auto& stream : Streams)
    if (stream)
      stream->Send(bytes);
  std::erase_if(Streams, [](const auto& s) { return s.isNull() || !s->Streaming(); });
}

void TLiveNews::Tick() {
  std::erase_if(Streams, [](const auto& s) { return s.isNull() || !s->Streaming(); });
  if (Streams.empty()) {
    // Nobody follows: nothing is looked at until somebody does.
    Timer.stop();
    return;
  }
  const QByteArray now = Snapshot();
  if (now != Last) {
    Last = now;
    QuietMs = 0;
    Send("data: " + now + "\n\n");
    return;
  }
  // A comment now and then, so that a client gone without a word is found out by the system.
  QuietMs += Timer.interval();
  if (QuietMs >= KeepAliveMs) {
    QuietMs = 0;
    Send(": still here\n\n");
  }
}

}  // namespace vorlane
