/*
 * Does the parts of routing that do not depend on the handlers' class, so that the FindRoute
 * template can share them. FindRoute tries MatchPattern on one route after another, and builds one
 * of the two refusals when none is chosen.
 */
#include "web_routes.h"

namespace vorlane {

int StatusOf(TFault fault) {
  switch (fault) {
    case TFault::BadRequest:
      return 400;
    case TFault::NotFound:
      return 404;
    case TFault::NotAllowed:
      return 405;
    case TFault::Conflict:
      return 409;
    case TFault::LengthRequired:
      return 411;
    case TFault::TooLarge:
      return 413;
    case TFault::TooSoon:
      return 429;
    case TFault::Busy:
      return 503;
    case TFault::Failed:
      return 500;
  }
  // Reached only by a value outside the cases above.
  return 500;
}

// Arguments go by position: "/api/drives/{drive}/mount" against api, drives, 2, mount gives ["2"].
// A pattern without braces gives an empty list, which still counts as a match.
std::optional<TRouteArgs> MatchPattern(const QString& pattern, const QStringList& segments) {
  const QStringList parts = pattern.mid(1).split('/', Qt::SkipEmptyParts);
  if (parts.size() != segments.size())
    return std::nullopt;
  TRouteArgs args;
  for (qsizetype i = 0; i < parts.size(); ++i)
    if (parts[i].startsWith('{') && parts[i].endsWith('}'))
      args << segments[i];
    else if (parts[i] != segments[i])
      return std::nullopt;
  return args;
}

TApiError NoSuchPath(const QStringList& segments) {
  const QString path = segments.join('/');
  if (segments.isEmpty() || segments.front() != QStringLiteral("api"))
    return {TFault::NotFound, QStringLiteral("There is no page '%1' here.").arg(path)};
  return {TFault::NotFound, QStringLiteral("There is no '/%1' in this API.").arg(path)};
}

TApiError NotDoneHere(const QByteArray& method, const QByteArrayList& allowed) {
  const QByteArray list = allowed.join(", ");
  // With GET and POST allowed the text ends "GET, POST are."; with GET alone, "GET is."
  return {TFault::NotAllowed,
          QStringLiteral("%1 is not done here; %2.")
              .arg(QString::fromLatin1(method),
                   QString::fromLatin1(list) + (allowed.size() > 1 ? " are" : " is")),
          {{"Allow", list}}};
}

}  // namespace vorlane
