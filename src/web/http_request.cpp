/*
 * Takes a request head apart in one pass, request line first, then path, then fields, and stops at
 * the first thing out of form with a reason that the connection sends back in its 400. The small
 * checks come first and hold the character and decoding rules; the parser applies them and fills
 * the request as it goes, so after a false return the request may be half filled. Path() decodes
 * the stored target again on demand, through the same decoder as the segments.
 */
#include "http_request.h"

#include <QList>
#include <QStringDecoder>

namespace vorlane {

namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(const QByteArray& text) {
  if (text.isEmpty())
    return false;
  for (char c : text)
    if (!IsTokenChar(c))
      return false;
  return true;
}

// Field values may hold visible characters, spaces and tabs (and bytes above 127), nothing else.
bool IsFieldValue(const QByteArray& text) {
  for (char c : text) {
    // Where char is signed, a byte above 127 is negative and would count as a control character
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F)
      return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Percent-decoded to UTF-8 text with no NUL; nothing when it is not that.
std::optional<QString> Decoded(const QByteArray& raw) {
  QByteArray bytes;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      bytes += raw[i];
      continue;
    }
    // Both digits must exist before they are read: in "a%4" the '%' is at 1, and 1 + 2 reaches the
    // size 3, so it is refused.
    if (i + 2 >= raw.size())
      return std::nullopt;
    const int high = HexValue(raw[i + 1]), low = HexValue(raw[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not looked at again, so "%2541"
    // becomes "%41" and not "A".
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (bytes.contains('\0'))
    return std::nullopt;
  // Stateless makes a sequence cut off at the end an error instead of something kept for a next
  // call. The error is asked for only after the text has been made, since that is when the
  // decoding happens.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (utf8.hasError())
    return std::nullopt;
  return text;
}

}  // namespace

std::optional<QString> THttpRequest::Path() const {
  // Cut before decoding, so an encoded '?' stays in the path: "/a%3Fb?c" gives "/a?b".
  const qsizetype query = Target.indexOf('?');
  return Decoded(query < 0 ? Target : Target.left(query));
}

bool ParseRequestHead(const QByteArray& head, THttpRequest& request, QString& reason) {
  request = THttpRequest{};
  const QList<QByteArray> lines = head.split('\n');
  // Every line but the last ends in the CR of its CR LF; the last one's went with the blank line
  // that ended the head, so a CR left at its end is a bare one, and part of its value.
  auto line = [&](qsizetype i) {
    QByteArray text = lines[i];
    if (i + 1 < lines.size() && text.endsWith('\r'))
      text.chop(1);
    return text;
  };
  // Two spaces in a row make an empty part and so a fourth one, which is refused.
  const QList<QByteArray> parts = line(0).split(' ');
  if (parts.size() != 3 || !IsToken(parts[0]) || !parts[1].startsWith('/') ||
      (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
    reason = QStringLiteral("The request line is not METHOD /PATH HTTP/1.1.");
    return false;
  }
  for (char c : parts[1]) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) {
      reason = QStringLiteral("The request's path holds characters a URL may not hold.");
      return false;
    }
  }
  request.Method = parts[0];
  request.Target = parts[1];
  request.Version = parts[2];
  const qsizetype query = request.Target.indexOf('?');
  if (query >= 0)
    request.Query = request.Target.mid(query + 1);
  const QByteArray path = (query < 0 ? request.Target : request.Target.left(query)).mid(1);
  // Splitting an empty path would give one empty segment, where "/" must have none; "/a/" does
  // keep an empty last one.
  if (!path.isEmpty()) {
    for (const QByteArray& raw : path.split('/')) {
      const std::optional<QString> segment = Decoded(raw);
      if (!segment) {
        reason = QStringLiteral("The request's path is not valid percent-encoded UTF-8.");
        return false;
      }
      request.Segments << *segment;
    }
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray text = line(i);
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || !IsToken(text.left(colon))) {
      reason = QStringLiteral("A header line is not NAME: VALUE.");
      return false;
    }
    const QByteArray name = text.left(colon).toLower();
    // Only spaces and tabs surround a value; anything else at its ends is part of it, and
    // refused below as any other control character.
    QByteArray value = text.mid(colon + 1);
    while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == ' ' || value.back() == '\t'))
      value.chop(1);
    if (!IsFieldValue(value)) {
      reason = QStringLiteral("A header's value holds control characters.");
      return false;
    }
    // emplace leaves a value already there untouched, so "A: 1" then "a: 2" ends as "1, 2".
    auto [it, added] = request.Fields.emplace(name, value);
    if (!added) {
      if (name == "host" || name == "content-length" || name == "authorization" ||
          name == "origin") {
        reason = QStringLiteral("The header %1 is given twice.").arg(QString::fromLatin1(name));
        return false;
      }
      it->second += ", " + value;
    }
  }
  if (request.Fields.contains("transfer-encoding")) {
    reason = QStringLiteral("Bodies sent in chunks are not accepted; send a Content-Length.");
    return false;
  }
  if (!request.Fields.contains("host")) {
    reason = QStringLiteral("The request names no Host.");
    return false;
  }
  if (request.Fields.contains("content-length")) {
    const QByteArray length = request.Field("content-length");
    // Eighteen digits always fit a qint64, so the conversion cannot overflow; checking each digit
    // keeps out the signs and spaces it would accept.
    bool ok = !length.isEmpty() && length.size() <= 18;
    for (char c : length)
      ok = ok && c >= '0' && c <= '9';
    if (!ok) {
      reason = QStringLiteral("Content-Length is not a number.");
      return false;
    }
    request.ContentLength = length.toLongLong();
  }
  return true;
}

}  // namespace vorlane
