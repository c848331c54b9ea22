// An HTTP/1.1 request as the web server reads it: the request line and the header fields, taken
// apart strictly, since anything unusual here is more likely an attack or a bug than a client
// that deserves the benefit of the doubt.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace vorlane {

struct THttpRequest {
  QByteArray Method;   // as sent: GET, POST, ...
  QByteArray Version;  // HTTP/1.1 or HTTP/1.0
  QByteArray Target;   // the path and query as sent, still percent-encoded
  // The path's parts between its slashes, each decoded on its own, so that an encoded slash
  // stays inside its part (and makes it no name) instead of making a new one; "/" has none.
  // Taken apart once, with the head: whoever reads the request reads these.
  QStringList Segments;
  QByteArray Query;  // after the '?', still percent-encoded
  // Field names in lower case; a field sent twice is malformed for the few that matter here
  // (Host, Content-Length, Authorization, Origin) and joined with ", " for the others.
  std::map<QByteArray, QByteArray> Fields;
  qint64 ContentLength = 0;
  QByteArray Body;  // a small body read whole; an upload goes to its sink instead

  QByteArray Field(const QByteArray& lowerName) const {
    auto it = Fields.find(lowerName);
    return it == Fields.end() ? QByteArray() : it->second;
  }
  // The path without the query, decoded; nothing when it cannot be decoded to clean text (a
  // '%' that is not followed by two hexadecimal digits, an encoded NUL, text that is not UTF-8).
  std::optional<QString> Path() const;
};

// Reads the head (everything before the blank line, without it). False with a reason when it is
// not well-formed HTTP/1.1 or 1.0: a bad request line, a path that does not decode to clean
// text, a field without a colon or with space before it, a line folded over two, a
// Content-Length that is not a number, a body announced by Transfer-Encoding (not accepted
// here), or no Host.
bool ParseRequestHead(const QByteArray& head, THttpRequest& request, QString& reason);

}  // namespace vorlane
