// How news reaches the operator: in a box, in the box already open, or, when the window closes
// because the system asked it to and nobody is there to click a box, on standard error. Each
// rule lives here once; the window only says what happened.
#pragma once

#include <QObject>

#include "dialogs.h"

namespace vorlane {

class TNewsBoxes {
 public:
  // `owner` is the window the boxes belong to; it outlives this.
  TNewsBoxes(IFormDialogs& dialogs, QWidget& owner);

  // The close sequence has begun: boxes that were waiting are dropped, and the close's own news
  // is its last word. On a signal, that word goes to standard error.
  void Closing(bool onSignal);

  // The answer to what the operator just did (or the close's last word): shown at once.
  void ShowNow(const TMessage& message);
  // The platform's standard error box, at once: the application's title, a stop icon, the
  // message and a full stop, and beneath it `detail`.
  void ShowFailure(const QString& message, const QString& detail = {});
  // News from inside the server's handling of the line, which must not open a modal loop
  // there: shown once that handling has returned. `keepWhenClosing` news still shows if the
  // close began meanwhile; the rest no longer matters then.
  void ShowSoon(const TMessage& message, bool keepWhenClosing);
  // The topic of the port's box.
  static constexpr int PortTopic = 1;

  // The port failed or was lost: shown soon, once per outage. An adapter that comes and goes
  // while nobody is at the screen must not stack up a box per loss; the box still open tells of
  // the latest.
  void ShowPortError(const TMessage& message);
  // Better news of the port (it is back): put into the port's box if one is open or about to
  // open, so that it no longer tells of what is over; no box of its own otherwise.
  void PortNewsChanged(const TMessage& message);

 private:
  IFormDialogs& Dialogs;
  QWidget& Owner;
  bool IsClosing = false;
  bool OnSignal = false;
  bool PortBoxShowing = false;
  bool PortBoxQueued = false;
  // What the port's box says, or will say once it opens: the latest news.
  TMessage PortNews;
};

}  // namespace vorlane
