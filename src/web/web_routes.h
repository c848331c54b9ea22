// The API's table of routes: a method and a path pattern ("/api/drives/{drive}/mount"), with
// the handler that answers it. A path that matches a pattern but not its method gets 405 with
// the methods it has; a path that matches none gets 404.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "api_error.h"
#include "http_server.h"

namespace vorlane {

// The parts of the path the pattern's {names} stood for, in order.
using TRouteArgs = QStringList;

template <typename TOwner>
using THandler = TApiResult (TOwner::*)(THttpConnection&, const TRouteArgs&);

template <typename TOwner>
struct TRoute {
  QByteArray Method;
  QString Pattern;
  THandler<TOwner> Handler;
  // Run once the head is in, before any of the body: for a body that goes to a sink as it
  // comes (an upload), or a refusal that need not wait for it.
  THandler<TOwner> AtHead = nullptr;
};

// The parts {names} stand for when `segments` fit `pattern`; nothing when they do not.
std::optional<TRouteArgs> MatchPattern(const QString& pattern, const QStringList& segments);

// The refusals for a path no route has, and for a method its routes do not take.
TApiError NoSuchPath(const QStringList& segments);
TApiError NotDoneHere(const QByteArray& method, const QByteArrayList& allowed);

// The route for the request, or the refusal: 404 when no pattern fits, 405 (with Allow) when
// one fits with another method.
template <typename TOwner>
const TRoute<TOwner>* FindRoute(const std::vector<TRoute<TOwner>>& routes,
                                const THttpRequest& request, TRouteArgs& args,
                                std::optional<TApiError>& refusal) {
  QByteArrayList allowed;
  for (const TRoute<TOwner>& route : routes) {
    const auto found = MatchPattern(route.Pattern, request.Segments);
    if (!found)
      continue;
    if (route.Method == request.Method) {
      args = *found;
      return &route;
    }
    allowed << route.Method;
  }
  refusal = allowed.isEmpty() ? NoSuchPath(request.Segments) : NotDoneHere(request.Method, allowed);
  return nullptr;
}

}  // namespace vorlane
