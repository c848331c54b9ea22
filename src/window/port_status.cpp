/*
 * Turns a port's status into the one sentence shown for it. PortStatusText picks the words by
 * state and, for a port still being retried, hands the failure to Awaiting, which picks them by
 * cause. Where the system's own reason is quoted, Sentence tidies it first. Nothing is kept
 * between calls, so the result depends on the status alone.
 */
#include "port_status.h"

namespace vorlane {

namespace {

// The system's words as a sentence of their own: a capital first, a full stop last.
QString Sentence(const std::string& reason) {
  QString text = QString::fromStdString(reason).trimmed();
  // A blank reason must return here, since text[0] below needs at least one character.
  if (text.isEmpty())
    return text;
  text[0] = text[0].toUpper();
  if (!text.endsWith(QLatin1Char('.')))
    text += QLatin1Char('.');
  return text;
}

// Why a port that is tried again is not open yet.
QString Awaiting(const TPortFailure& failure) {
  switch (failure.Problem) {
    // NotFound and InUse are explained by their fixed words, so failure.Reason is dropped; the
    // other causes append it.
    case TPortProblem::NotFound:
      return QStringLiteral("waiting for it (not found).");
    case TPortProblem::InUse:
      return QStringLiteral("waiting for it (in use by another program).");
    case TPortProblem::NoPermission:
      return QStringLiteral("no permission, trying again once a second. ") +
             Sentence(failure.Reason);
    case TPortProblem::Unusable:
    case TPortProblem::Other:
      break;
  }
  return QStringLiteral("not open, trying again once a second: ") + Sentence(failure.Reason);
}

}  // namespace

QString PortStatusText(const TPortStatus& status) {
  if (status.Name.isEmpty())
    return QStringLiteral("No port chosen: choose one in the COM Port list.");
  const QString port = QStringLiteral("%1 at %2 bps: ").arg(status.Name).arg(status.BitsPerSecond);
  switch (status.State) {
    case TPortState::Open:
      return port + QStringLiteral("open.");
    case TPortState::Connecting:
      return port + QStringLiteral("connecting.");
    case TPortState::Lost:
      // Until the first attempt says otherwise, the loss itself is the news.
      if (status.Failure.Problem == TPortProblem::Other)
        return port + QStringLiteral("lost (opening again). ") + Sentence(status.Failure.Reason);
      return port + QStringLiteral("lost (opening again), ") + Awaiting(status.Failure);
    case TPortState::Waiting:
      return port + Awaiting(status.Failure);
    // Failed bypasses Awaiting, whose words promise another attempt.
    case TPortState::Failed:
      if (status.Failure.Problem == TPortProblem::NoPermission)
        return port + QStringLiteral("no permission. ") + Sentence(status.Failure.Reason);
      return port + QStringLiteral("not open. ") + Sentence(status.Failure.Reason);
    // Closed leaves the switch for the two endings below, which name the port without its speed.
    case TPortState::Closed:
      break;
  }
  if (status.NotOpenedAtStart)
    return status.Name +
           QStringLiteral(
               ": not opened at start, as a pseudo-terminal's number may belong to "
               "another program's terminal by now. Choose it in the list to open it.");
  return status.Name + QStringLiteral(": not open.");
}

}  // namespace vorlane
