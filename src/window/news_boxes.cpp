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

void TNewsBoxes::ShowFailure(const QString& message, const QString& detail) {
  // The program sets no title of its own, so this is the executable's name.
  ShowNow({QMessageBox::Critical, QCoreApplication::applicationName(), message + ".", detail});
}

void TNewsBoxes::ShowSoon(const TMessage& message, bool keepWhenClosing) {
  if (IsClosing) {
    if (keepWhenClosing)
      ShowNow(message);
    return;
  }
  QMetaObject::invokeMethod(
      &Owner,
      [this, message, keepWhenClosing] {
        if (!IsClosing || keepWhenClosing)
          ShowNow(message);
      },
      Qt::QueuedConnection);
}

void TNewsBoxes::ShowPortError(const TMessage& message) {
  PortNews = message;
  PortNews.Topic = PortTopic;
  if (PortBoxShowing) {
    Dialogs.UpdateMessage(PortNews);
    return;
  }
  if (PortBoxQueued)
    return;
  PortBoxQueued = true;
  // Opened just after the handler that learnt of it rather than inside it: a box opened inside
  // the server's tick would stop every tick, and with them the board's answers, until the
  // operator closed it.
  QMetaObject::invokeMethod(
      &Owner,
      [this] {
        PortBoxQueued = false;
        // Unless the window closed in between: then there is no port left to complain about.
        if (IsClosing) {
          return;
        }
        PortBoxShowing = true;
        Dialogs.ShowMessage(&Owner, PortNews);
        PortBoxShowing = false;
      },
      Qt::QueuedConnection);
}

void TNewsBoxes::PortNewsChanged(const TMessage& message) {
  if (!PortBoxShowing && !PortBoxQueued)
    return;
  PortNews = message;
  PortNews.Topic = PortTopic;
  if (PortBoxShowing)
    Dialogs.UpdateMessage(PortNews);
}

}  // namespace vorlane
