#include "news_boxes.h"

#include <QCoreApplication>
#include <QWidget>
#include <cstdio>

namespace vorlane {

TNewsBoxes::TNewsBoxes(IFormDialogs& dialogs, QWidget& owner) : Dialogs(dialogs), Owner(owner) {}

void TNewsBoxes::Closing(bool onSignal) {
  IsClosing = true;
  OnSignal = onSignal;
}

void TNewsBoxes::ShowNow(const TMessage& message) {
  if (OnSignal) {
    std::fprintf(stderr, "%s: %s%s%s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message.Text), message.Detail.isEmpty() ? "" : " ",
                 qPrintable(message.Detail));
    return;
  }
  Dialogs.ShowMessage(&Owner, message);
}

void TNewsBoxes::ShowSoon(const TMessage& message, bool keepWhenClosing) {
  if (IsClosing) {
    if (keepWhenClosing) {
      ShowNow(message);
    }
    return;
  }
  QMetaObject::invokeMethod(
      &Owner,
      [this, message, keepWhenClosing] {
        if (!IsClosing || keepWhenClosing) {
          ShowNow(message);
        }
      },
      Qt::QueuedConnection);
}

void TNewsBoxes::ShowPortError(const TMessage& message) {
  // Opened just after the handler that learnt of it rather than inside it: a box opened inside
  // the server's tick would stop every tick, and with them the board's answers, until the
  // operator closed it.
  QMetaObject::invokeMethod(
      &Owner,
      [this, message] {
        // Unless the window closed in between: then there is no port left to complain about.
        if (IsClosing) {
          return;
        }
        if (PortBoxShowing) {
          Dialogs.UpdateMessage(message);
          return;
        }
        PortBoxShowing = true;
        Dialogs.ShowMessage(&Owner, message);
        PortBoxShowing = false;
      },
      Qt::QueuedConnection);
}

}  // namespace vorlane
