// libFuzzer target: the web side's HTTP server, a real THttpServer on a loopback port on Qt's
// event loop, fed one connection per input: random bytes in random pieces, or requests built of
// pieces of valid and broken ones (methods, targets with percent-encodings, header fields such
// as Content-Length, Expect: 100-continue, Transfer-Encoding and a second Host, bare LF line
// ends). Each piece goes out alone and the server reads it before the next one is sent, so the
// way the bytes are split is the input's and the server's reads follow it.
//
// The handler behind it answers as the web API does: refusals from the guard in OnHead, answers
// now, later (deferred), twice, in pieces and as a stream, and bodies read whole or into a sink
// that counts them (one that refuses after a few bytes too). Aborts the run when:
//   - what comes back is not one well-formed HTTP/1.1 answer with Connection: close, or there is
//     more than one, or one the handler gave is lost or changed, or the handler's second answer
//     gets out; a 100 Continue comes more than once, after the answer, for a request that did
//     not ask for it, for HTTP/1.0, for no body or for one the server refuses, or does not come
//     for a request that asked and sent nothing of its body with the head;
//   - the server answers by itself with a status its rules do not give for what it was sent
//     (400 and 431 only for a head the handler never saw, 413 only for a large body with no
//     sink, 408 only after its deadline, 500 only for a sink that refused, 503 only past the
//     address's connections);
//   - a head reaches OnHead that is not well-formed by the rules read here on their own (the
//     request line, a path of clean percent-encoded UTF-8, the fields, one Host, no
//     Transfer-Encoding, Content-Length a number), is longer than MaxHeadBytes, or is taken
//     apart otherwise than by them; or a well-formed one within the limit never reaches OnHead,
//     however its bytes were split;
//   - the server reads on once the head it holds is past MaxHeadBytes with no end that could
//     still come within it: its head buffer never holds more than the limit and the one piece
//     that crossed it;
//   - OnRequest comes for a request refused, answered or deferred in OnHead, twice, or before
//     its whole body is in, or does not come once it is; a body (whole or through the sink)
//     holds other bytes than those sent after the head, or more than Content-Length;
//   - a connection outlives its deadlines while the client waits, or outlives the client, or a
//     body sink outlives its connection.
//
// The first input byte: bit 0 chooses the mode (raw or structured); bits 1 to 4 all clear: the
// client waits, once all is sent, for the server to end the connection itself (its deadlines);
// bits 5 to 7 all set: first as many idle connections from the same address as one address may
// hold, so that this one is turned away.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "http_server.h"
#include "web_guard.h"

namespace {

using namespace vorlane;

// Small, so that every limit is in reach of a short input, and short deadlines so that a
// waiting client costs a few tens of milliseconds. Idle is the longest: a connection that
// stops in its head or body meets the head deadline or the body's rate first and is answered.
const THttpLimits Limits = [] {
  THttpLimits limits;
  limits.MaxConnections = 8;
  limits.MaxConnectionsPerPeer = 2;
  limits.MaxHeadBytes = 512;
  limits.MaxSmallBody = 256;
  limits.IdleMs = 60;
  limits.HeadDeadlineMs = 20;
  limits.MinBodyBytesPerSecond = 1000;
  limits.BodyRateWindowMs = 10;
  limits.MaxStreamBacklog = 4096;
  limits.StreamSendBuffer = 4096;
  limits.StreamStallMs = 40;
  return limits;
}();

// What must happen does within this; only a fault makes a run wait this long.
constexpr int BoundMs = 5000;
// The sink of /full refuses once it has more than this.
constexpr qint64 FullSinkBytes = 8;
// The tag the handler puts on its own answers, so that they can be told from the server's.
const QByteArray Tag = "X-Fuzz-Answer";

// Every byte the client wrote on the input's connection, in order, and what came back.
QByteArray Sent, Got;

void Show(const char* label, const QByteArray& bytes) {
  std::fprintf(stderr, "%s (%lld bytes): ", label, static_cast<long long>(bytes.size()));
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      std::fputs("\\r", stderr);
    else if (c == '\n')
      std::fputs("\\n\n  ", stderr);
    else if (u < 0x20 || u >= 0x7F)
      std::fprintf(stderr, "\\x%02x", u);
    else
      std::fputc(c, stderr);
  }
  std::fputc('\n', stderr);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "http_fuzz: %s\n", what);
  Show("sent", Sent);
  Show("got", Got);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok)
    Fail(what);
}

// Reads the fuzzer's bytes one at a time; past the end it gives zeros.
class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  bool Done() const { return At >= Size; }
  std::uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  QByteArray Take(std::size_t count) {
    const std::size_t n = std::min(count, Size - At);
    QByteArray out(reinterpret_cast<const char*>(Data + At), static_cast<qsizetype>(n));
    At += n;
    return out;
  }
  template <std::size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Byte() % N];
  }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
};

// ---------------------------------------------------------------------------------------------
// The head as the rules have it, read here on their own and not with the server's code: what
// OnHead may be handed, and what it must be.

struct TStrictHead {
  QByteArray Method, Target, Version;
  QStringList Segments;
  QByteArray Query;
  std::map<QByteArray, QByteArray> Fields;
  qint64 ContentLength = 0;
};

int HexDigit(char c) {
  const QByteArrayView digits = "0123456789abcdef";
  const qsizetype at = digits.indexOf(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  return c == '\0' ? -1 : static_cast<int>(at);
}

// Whether the bytes are UTF-8 as RFC 3629 has it: no overlong form, no surrogate, nothing past
// U+10FFFF, no sequence cut short.
bool IsUtf8(QByteArrayView bytes) {
  for (qsizetype i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int more = 0;
    char32_t code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + more >= bytes.size())
      return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += 1 + more;
  }
  return true;
}

// One part of a path: percent-decoded (every '%' with two hexadecimal digits after it) to UTF-8
// text without NUL.
std::optional<QString> DecodedStrictly(QByteArrayView raw) {
  QByteArray bytes;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      bytes += raw[i];
      continue;
    }
    const int high = i + 1 < raw.size() ? HexDigit(raw[i + 1]) : -1;
    const int low = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (bytes.contains('\0') || !IsUtf8(bytes))
    return std::nullopt;
  return QString::fromUtf8(bytes);
}

bool IsTchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  for (char t : QByteArrayView("!#$%&'*+-.^_`|~"))
    if (c == static_cast<unsigned char>(t))
      return true;
  return false;
}

bool IsToken(QByteArrayView text) {
  if (text.isEmpty())
    return false;
  for (char c : text)
    if (!IsTchar(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The fields that must not come twice: which Host, which length, which password and which page
// would be a guess, and a guess is what an attacker plays on.
bool Single(const QByteArray& name) {
  return name == "host" || name == "content-length" || name == "authorization" || name == "origin";
}

// `head` is everything before the blank line, with no LF that is not after a CR.
std::optional<TStrictHead> ReadStrictly(const QByteArray& head) {
  std::vector<QByteArray> lines;
  for (qsizetype at = 0;;) {
    const qsizetype end = head.indexOf("\r\n", at);
    lines.push_back(head.mid(at, end < 0 ? -1 : end - at));
    if (end < 0)
      break;
    at = end + 2;
  }
  TStrictHead out;
  // METHOD SP /TARGET SP HTTP/1.x, one space each.
  const QByteArray& first = lines[0];
  const qsizetype sp1 = first.indexOf(' ');
  const qsizetype sp2 = sp1 < 0 ? -1 : first.indexOf(' ', sp1 + 1);
  if (sp2 < 0 || first.indexOf(' ', sp2 + 1) >= 0)
    return std::nullopt;
  out.Method = first.left(sp1);
  out.Target = first.mid(sp1 + 1, sp2 - sp1 - 1);
  out.Version = first.mid(sp2 + 1);
  if (!IsToken(out.Method) || !out.Target.startsWith('/') ||
      (out.Version != "HTTP/1.1" && out.Version != "HTTP/1.0"))
    return std::nullopt;
  for (char c : out.Target) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E)
      return std::nullopt;
  }
  // The path's parts, each decoded on its own: an encoded slash stays in its part.
  const qsizetype query = out.Target.indexOf('?');
  if (query >= 0)
    out.Query = out.Target.mid(query + 1);
  // After the first slash; "/" has none, "/a/" has "a" and "".
  const QByteArray path = out.Target.left(query < 0 ? out.Target.size() : query).mid(1);
  for (qsizetype at = 0; !path.isEmpty();) {
    const qsizetype slash = path.indexOf('/', at);
    const qsizetype end = slash < 0 ? path.size() : slash;
    const std::optional<QString> segment =
        DecodedStrictly(QByteArrayView(path).sliced(at, end - at));
    if (!segment)
      return std::nullopt;
    out.Segments << *segment;
    if (slash < 0)
      break;
    at = slash + 1;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    // No space before the colon, no line folded from the one before (it starts with space).
    if (colon <= 0 || !IsToken(QByteArrayView(line).first(colon)))
      return std::nullopt;
    QByteArray value = line.mid(colon + 1);
    // Space and tab around a value are not part of it; a bare CR anywhere in it, at its ends
    // too, is a control character and refused, as any other.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.isEmpty() && blank(value.front()))
      value.remove(0, 1);
    while (!value.isEmpty() && blank(value.back()))
      value.chop(1);
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F)
        return std::nullopt;
    }
    QByteArray name = line.left(colon);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    auto [it, added] = out.Fields.emplace(name, value);
    if (!added) {
      if (Single(name))
        return std::nullopt;
      it->second += ", " + value;
    }
  }
  if (out.Fields.contains("transfer-encoding") || !out.Fields.contains("host"))
    return std::nullopt;
  if (auto it = out.Fields.find("content-length"); it != out.Fields.end()) {
    const QByteArray& length = it->second;
    // One digit at least (an empty length is no number) and 18 at most: every such number fits
    // the server's count.
    if (length.isEmpty() || length.size() > 18)
      return std::nullopt;
    for (char c : length)
      if (c < '0' || c > '9')
        return std::nullopt;
    out.ContentLength = length.toLongLong();
  }
  return out;
}

// What the server must have made of the head once it has read the bytes so far, piece by
// piece. Decided at the first piece that decides it, and kept.
enum class TFate { Waiting, BadLines, TooLarge, Malformed, Ready };

TFate FateOf(const QByteArray& sent) {
  const qsizetype end = sent.indexOf("\r\n\r\n");
  // Lines end in CR LF; only the head is looked at, the body may hold what it likes.
  const qsizetype headEnd = end < 0 ? sent.size() : end + 4;
  for (qsizetype at = sent.indexOf('\n'); at >= 0 && at < headEnd; at = sent.indexOf('\n', at + 1))
    if (at == 0 || sent[at - 1] != '\r')
      return TFate::BadLines;
  if (end < 0) {
    // Too large only once no end can come within the limit any more, however the bytes are
    // split: while the last bytes may be the start of an end at MaxHeadBytes or before, the
    // head may still be one the server takes.
    static const QByteArray blankLine = "\r\n\r\n";
    for (qsizetype at = std::max<qsizetype>(0, sent.size() - 3);
         at <= std::min<qsizetype>(sent.size(), Limits.MaxHeadBytes); ++at)
      if (blankLine.startsWith(sent.mid(at)))
        return TFate::Waiting;
    return TFate::TooLarge;
  }
  if (end > Limits.MaxHeadBytes)
    return TFate::TooLarge;
  return ReadStrictly(sent.left(end)) ? TFate::Ready : TFate::Malformed;
}

// ---------------------------------------------------------------------------------------------
// What one input's connection saw, on both sides.

enum class TKind { Plain, Pieces, Stream };

struct TAttempt {
  bool Effective = false;  // the connection had not answered before
  TKind Kind = TKind::Plain;
  int Status = 0;
  QByteArray Body;  // Plain: the body; Pieces: what the pieces held; Stream: what was sent
  qint64 Length = 0;
};

struct TRun {
  TFate Fate = TFate::Waiting;
  QElapsedTimer Since;  // from before the connection is made

  int Heads = 0;
  int Requests = 0;
  TStrictHead Head;  // what OnHead was given
  qsizetype BodyStart = 0;
  bool BodyWithHead = false;  // some of the body had come with the head
  bool Refused = false;       // the guard or the path refused it in OnHead
  bool AnsweredInHead = false;
  bool DeferredInHead = false;
  bool Sink = false;
  bool SinkRefused = false;
  QByteArray SinkBytes;
  std::vector<TAttempt> Attempts;
};

TRun Run;

void Record(THttpConnection& c, TKind kind, int status, const QByteArray& body, qint64 length) {
  Run.Attempts.push_back({!c.Replied(), kind, status, body, length});
}

void Answer(THttpConnection& c, int status, const QByteArray& body) {
  Record(c, TKind::Plain, status, body, body.size());
  c.Reply(status, "text/plain", body, {{Tag, "1"}});
}

void AnswerJson(THttpConnection& c, int status, const QByteArray& json) {
  Record(c, TKind::Plain, status, json, json.size());
  c.ReplyJson(status, json, {{Tag, "1"}});
}

void AnswerError(THttpConnection& c, int status, const QString& message) {
  const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
                              .toJson(QJsonDocument::Compact) +
                          "\n";
  Record(c, TKind::Plain, status, json, json.size());
  c.ReplyError(status, message, {{Tag, "1"}});
}

// Sinks not yet destroyed: a request broken off must take its sink (and its file) with it.
int LiveSinks = 0;

// Takes an upload as the library's sink does, and checks each piece against what was sent.
class TCountingSink final : public IBodySink {
 public:
  explicit TCountingSink(qint64 refuseAbove) : RefuseAbove(refuseAbove) { ++LiveSinks; }
  ~TCountingSink() override { --LiveSinks; }
  bool Write(const char* data, qsizetype count, QString& reason) override {
    Check(count > 0, "a sink was handed an empty piece");
    Run.SinkBytes.append(data, count);
    Check(Run.SinkBytes.size() <= Run.Head.ContentLength, "a sink got more than Content-Length");
    Check(Sent.mid(Run.BodyStart, Run.SinkBytes.size()) == Run.SinkBytes,
          "a sink got bytes other than those sent after the head");
    if (RefuseAbove >= 0 && Run.SinkBytes.size() > RefuseAbove) {
      Run.SinkRefused = true;
      reason = QStringLiteral("the disk is full");
      return false;
    }
    return true;
  }

 private:
  qint64 RefuseAbove;
};

// The bytes an answer in pieces gives out, some of each at a time.
const QByteArray PieceSource = [] {
  QByteArray bytes(1500, '\0');
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}();

// The route a request asks for, from its decoded parts: "/%6Eow" is "/now".
QString Route(const THttpRequest& request) {
  return QLatin1Char('/') + request.Segments.join(QLatin1Char('/'));
}

class THandler final : public IHttpHandler {
 public:
  THandler() {
    Open.Hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    Locked = Open;
    Locked.Password = "sesame";  // "Authorization: Basic dTpzZXNhbWU=" is u:sesame
  }

  void OnHead(THttpConnection& c) override {
    Check(Run.Heads == 0, "OnHead came twice on one connection");
    ++Run.Heads;
    Check(Run.Fate == TFate::Ready, "OnHead came for a head the rules refuse or that is not in");
    const qsizetype end = Sent.indexOf("\r\n\r\n");
    Check(end >= 0 && end <= Limits.MaxHeadBytes, "OnHead came for a head past the limit");
    const std::optional<TStrictHead> strict = ReadStrictly(Sent.left(end));
    const THttpRequest& request = c.Request();
    Check(request.Method == strict->Method && request.Target == strict->Target,
          "the request line was taken apart otherwise");
    Check(request.Segments == strict->Segments && request.Query == strict->Query,
          "the path was taken apart otherwise");
    Check(request.Fields == strict->Fields, "the header fields were taken apart otherwise");
    Check(request.ContentLength == strict->ContentLength, "Content-Length was read otherwise");
    Check(request.Body.isEmpty(), "a body came with the head");
    Run.Head = *strict;
    Run.BodyStart = end + 4;
    Run.BodyWithHead = Sent.size() > Run.BodyStart;

    const TWebAccess& access = request.Target.startsWith("/locked") ? Locked : Open;
    if (const TGuardVerdict verdict = CheckRequest(request, access);
        verdict != TGuardVerdict::Pass) {
      Run.Refused = true;
      Run.AnsweredInHead = true;
      AnswerError(c,
                  verdict == TGuardVerdict::NoPassword || verdict == TGuardVerdict::WrongPassword
                      ? 401
                      : 403,
                  QStringLiteral("refused"));
      return;
    }
    const QString path = Route(request);
    if (path == "/now") {
      // Answered before the body: what follows must be thrown away.
      Run.AnsweredInHead = true;
      Answer(c, 200, "now\n");
    } else if (path == "/hold") {
      // Answered later without reading the body, as a refused password is.
      Run.DeferredInHead = true;
      c.Defer();
      QTimer::singleShot(1, &c, [&c] { Answer(c, 200, "held\n"); });
    } else if (path == "/upload" || path == "/full") {
      Run.Sink = true;
      c.TakeBodyInto(std::make_unique<TCountingSink>(path == "/full" ? FullSinkBytes : -1));
    }
  }

  void OnRequest(THttpConnection& c) override {
    Check(Run.Heads == 1, "OnRequest came without OnHead");
    Check(Run.Requests == 0, "OnRequest came twice");
    ++Run.Requests;
    Check(!Run.Refused, "OnRequest came for a request the guard or the path refused");
    Check(!Run.AnsweredInHead, "OnRequest came for a request answered at its head");
    Check(!Run.DeferredInHead, "OnRequest came for a request deferred at its head");
    Check(!c.Replied(), "OnRequest came for a request already answered");
    const THttpRequest& request = c.Request();
    const qint64 length = Run.Head.ContentLength;
    Check(Sent.size() >= Run.BodyStart + length, "OnRequest came before the whole body");
    const QByteArray body = Sent.mid(Run.BodyStart, length);
    if (Run.Sink) {
      Check(c.BodySink() != nullptr, "the sink went before the request was in");
      Check(Run.SinkBytes == body, "the sink does not hold the body sent");
      Check(request.Body.isEmpty(), "a body for a sink was kept in the request too");
      Check(!Run.SinkRefused, "OnRequest came after the sink refused");
    } else {
      Check(length <= Limits.MaxSmallBody, "a body above the small limit was read whole");
      Check(request.Body == body, "the body read is not the body sent");
    }

    const QString path = Route(request);
    if (path == "/twice") {
      AnswerJson(c, 200, "{\"first\":true}");
      Answer(c, 409, "second\n");
    } else if (path == "/later") {
      c.Defer();
      QTimer::singleShot(0, &c, [&c] { AnswerJson(c, 200, "{\"later\":true}"); });
    } else if (path == "/pieces" || path == "/pieces/short") {
      const bool shortOne = path.endsWith(QStringLiteral("short"));
      const qint64 total = 1000;
      Run.Attempts.push_back({!c.Replied(), TKind::Pieces, 200, {}, total});
      const std::size_t mine = Run.Attempts.size() - 1;
      c.ReplyInPieces(200, "application/octet-stream", total, {{Tag, "1"}},
                      [mine, shortOne](qint64 offset) {
                        // Ends short when asked to: the file behind it was cut.
                        if (shortOne && offset >= 400)
                          return QByteArray();
                        const QByteArray piece = PieceSource.mid(offset, 1 + offset % 97);
                        Run.Attempts[mine].Body += piece;
                        return piece;
                      });
    } else if (path == "/stream") {
      Run.Attempts.push_back({!c.Replied(), TKind::Stream, 200, {}, -1});
      c.OpenStream("text/event-stream");
      for (const QByteArray& news : {QByteArray("data: one\n\n"), QByteArray("data: two\n\n")}) {
        c.Send(news);
        Run.Attempts.back().Body += news;
      }
    } else if (Run.Sink) {
      Answer(c, 201, QByteArray::number(Run.SinkBytes.size()) + "\n");
    } else {
      AnswerJson(c, 200, "{\"bytes\":" + QByteArray::number(request.Body.size()) + "}");
    }
  }

 private:
  TWebAccess Open, Locked;
};

// ---------------------------------------------------------------------------------------------
// The answer as the client got it.

struct TAnswer {
  int Interim = 0;  // 100 Continue heads before it
  bool Final = false;
  int Status = 0;
  bool Tagged = false;
  qint64 Length = -1;  // its Content-Length; -1 for none
  QByteArray Body;
};

TAnswer ReadAnswer(const QByteArray& got) {
  TAnswer answer;
  qsizetype at = 0;
  while (at < got.size()) {
    const qsizetype end = got.indexOf("\r\n\r\n", at);
    Check(end >= 0, "an answer's head does not end");
    const QList<QByteArray> lines = got.mid(at, end - at).split('\n');
    for (const QByteArray& line : lines)
      Check(line.endsWith('\r') || &line == &lines.back(),
            "an answer's line does not end in CR LF");
    const QByteArray statusLine = lines[0].endsWith('\r') ? lines[0].chopped(1) : lines[0];
    Check(statusLine.startsWith("HTTP/1.1 ") && statusLine.size() > 13 && statusLine[12] == ' ',
          "an answer's status line is not HTTP/1.1 NNN Reason");
    bool number = false;
    const int status = statusLine.mid(9, 3).toInt(&number);
    Check(number && status >= 100 && status <= 599, "an answer's status is not a number");
    Check(statusLine.mid(13) == StatusText(status) || status == 100,
          "an answer's reason is not its status's");
    at = end + 4;
    if (status == 100) {
      Check(statusLine == "HTTP/1.1 100 Continue" && lines.size() == 1,
            "a 100 Continue is not a bare one");
      Check(!answer.Final, "a 100 Continue came after the answer");
      ++answer.Interim;
      continue;
    }
    Check(!answer.Final, "a second answer came on one connection");
    answer.Final = true;
    answer.Status = status;
    bool closes = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      Check(colon > 0, "an answer's field is not NAME: VALUE");
      const QByteArray name = line.left(colon).toLower(), value = line.mid(colon + 1).trimmed();
      if (name == "content-length") {
        Check(answer.Length < 0, "an answer has two lengths");
        answer.Length = value.toLongLong(&number);
        Check(number && answer.Length >= 0, "an answer's length is not a number");
      }
      closes = closes || (name == "connection" && value == "close");
      answer.Tagged = answer.Tagged || name == Tag.toLower();
    }
    Check(closes, "an answer does not say Connection: close");
    answer.Body = got.mid(at);
    at = got.size();
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// The fixture: one application, one server, one handler for the whole run.

struct TFixture {
  int Argc = 1;
  char Name[10] = "http_fuzz";
  char* Argv[2] = {Name, nullptr};
  QCoreApplication App{Argc, Argv};
  THandler Handler;
  THttpServer Server{Handler, Limits};
  // Wakes a wait that has nothing else to wake it, so that every wait checks its bound.
  QTimer Heartbeat;

  TFixture() {
    // The sockets' own warnings (a write to a closed one) say nothing the checks do not.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
      }
    });
    QString reason;
    if (!Server.Listen(QHostAddress::LocalHost, 0, reason))
      Fail("the server cannot listen on the loopback address");
    Heartbeat.setTimerType(Qt::PreciseTimer);
    Heartbeat.start(1);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// Turns the event loop until `done`; false when the bound passes first.
template <typename F>
bool TurnUntil(F done, int boundMs = BoundMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > boundMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Bytes the system holds for the socket: come in and not yet read, or written and not yet sent.
int SystemHolds(QTcpSocket* socket, unsigned long which) {
  int count = 0;
  if (socket->socketDescriptor() < 0 || ::ioctl(socket->socketDescriptor(), which, &count) != 0)
    return 0;
  return count;
}
int Unread(QTcpSocket* socket) {
  return SystemHolds(socket, FIONREAD);
}
int Unsent(QTcpSocket* socket) {
  return SystemHolds(socket, SIOCOUTQNSD);
}

// The server's end of the client's connection, while it is open.
QTcpSocket* ServerEnd(quint16 clientPort) {
  for (QTcpSocket* socket : Fixture().Server.findChildren<QTcpSocket*>())
    if (socket->state() != QAbstractSocket::UnconnectedState && socket->peerPort() == clientPort)
      return socket;
  return nullptr;
}

// Whether the client has more than a 100 Continue: the answer has begun.
bool AnswerBegun(const QByteArray& got) {
  static const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
  return got.size() > interim.size() || !interim.startsWith(got);
}

std::vector<QByteArray> RawPieces(TInput& in) {
  std::vector<QByteArray> pieces;
  while (!in.Done()) {
    const std::uint8_t n = in.Byte();
    // Mostly short pieces, now and then one of up to 4 KiB.
    const std::size_t length = n < 0xC0 ? n % 48 + 1 : (n - 0xC0 + 1) * 64;
    pieces.push_back(pieces.size() < 63 ? in.Take(length) : in.Take(SIZE_MAX));
  }
  return pieces;
}

std::vector<QByteArray> StructuredPieces(TInput& in) {
  static const char* const Methods[] = {"GET",     "GET",   "POST", "PUT", "HEAD", "DELETE",
                                        "OPTIONS", "PATCH", "get",  "G@T", "",     "GET\t"};
  static const char* const Routes[] = {
      "/",       "/now",   "/hold",   "/upload",           "/full",
      "/twice",  "/later", "/pieces", "/pieces/short",     "/stream",
      "/locked", "/x",     "*",       "http://localhost/", "",
      "//",      "/%6Eow"};
  static const char* const Tails[] = {"/a",     "%41", "%2F",      "%00", "%C3%A9",   "%E2%82",
                                      "%zz",    "%4",  "?q=%20&x", "%25", "/..",      "\x7f",
                                      " ",      "%FF", "#frag",    "%%",  "\xc3\xa9", "?",
                                      "%c3%a9", "%2f", "%EF%BB%BF"};
  static const char* const Versions[] = {"HTTP/1.1", "HTTP/1.1", "HTTP/1.1",  "HTTP/1.0",
                                         "HTTP/2",   "http/1.1", "HTTP/1.1 ", "HTTP/1.10"};
  static const char* const Hosts[] = {"Host: localhost",
                                      "Host: 127.0.0.1",
                                      "Host: localhost:80",
                                      "Host: evil.example",
                                      "Host: [::1]",
                                      "Host: localhost:99999",
                                      "Host:",
                                      "host:  LOCALHOST \t",
                                      "HOST: localhost",
                                      "Host: localhost\r"};
  static const char* const Fields[] = {"Expect: 100-continue",
                                       "Expect: 100-Continue",
                                       "Transfer-Encoding: chunked",
                                       "Transfer-Encoding:",
                                       "Origin: http://localhost",
                                       "Origin: http://evil.example",
                                       "Sec-Fetch-Site: cross-site",
                                       "Authorization: Basic dTpzZXNhbWU=",
                                       "Authorization: Basic d3Jvbmc6cGFzcw==",
                                       "Authorization: Bearer x",
                                       "Accept: */*",
                                       "X-A: b",
                                       "X-A: c",
                                       "X-A : b",
                                       " folded",
                                       "\tfolded",
                                       "X-C: a\x01z",
                                       "X-D: \xc3\xa9",
                                       ": empty",
                                       "X-E: v\x0b",
                                       "X-F: a\rb",
                                       "X-G:\x7f",
                                       "NoColon",
                                       "X-H: \t v \t"};
  static const char* const Lengths[] = {"",   "-1",  "1 2", "99999999999999999999", "+3", "0x10",
                                        "00", "1,1", " "};
  static const char* const Ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r"};

  const std::uint8_t flags = in.Byte();
  auto end = [&] { return QByteArray(in.Pick(Ends)); };
  // One after the other, so that each byte of the input means the same on any compiler.
  QByteArray stream = in.Pick(Methods);
  stream += ' ';
  stream += in.Pick(Routes);
  for (int tails = in.Byte() % 4; tails > 0; --tails)
    stream += in.Pick(Tails);
  stream += ' ';
  stream += in.Pick(Versions);
  stream += end();

  // The body: its length, and the bytes from the input or, when it runs out, a pattern.
  const int bodyLength = (flags & 0x80) ? in.Word() % 2048 : in.Byte() % 64;
  QByteArray body = in.Take(static_cast<std::size_t>(bodyLength));
  while (body.size() < bodyLength)
    body += static_cast<char>('A' + body.size() % 26);

  std::vector<QByteArray> fields;
  if (!(flags & 1))
    fields.emplace_back(in.Pick(Hosts));
  if (!(flags & 2) && bodyLength > 0)
    fields.push_back("Content-Length: " + QByteArray::number(bodyLength));
  for (int count = in.Byte() % 6; count > 0; --count) {
    const std::uint8_t which = in.Byte();
    if (which % 4 == 0)
      fields.emplace_back(in.Pick(Hosts));
    else if (which % 4 == 1)
      fields.push_back("Content-Length: " +
                       (which & 0x10 ? QByteArray(in.Pick(Lengths))
                                     : QByteArray::number(bodyLength + (in.Byte() % 5) - 2)));
    else
      fields.emplace_back(in.Pick(Fields));
  }
  // The order of the fields: rotated by the input, so that Host is not always first.
  if (!fields.empty())
    std::rotate(fields.begin(), fields.begin() + in.Byte() % fields.size(), fields.end());
  for (const QByteArray& field : fields)
    stream += field + end();
  stream += (flags & 4) ? QByteArray("\n") : end();
  stream += body;
  // Bytes after the body: a second request, which one request per connection never reads.
  if (flags & 8)
    stream += "GET /now HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (flags & 0x40)
    stream += "X";

  // Cut into pieces where the input says.
  std::vector<qsizetype> cuts;
  for (int count = in.Byte() % 8; count > 0; --count)
    cuts.push_back(stream.isEmpty() ? 0 : in.Word() % stream.size());
  if (flags & 0x10) {
    // A cut right at the end of the head, as a client that sends the body after its head does.
    if (const qsizetype at = stream.indexOf("\r\n\r\n"); at >= 0)
      cuts.push_back(at + 4);
  }
  if (flags & 0x20) {
    // One byte at a time for a stretch: every place where a line end or the head's end can fall.
    const qsizetype from = in.Word() % (stream.size() + 1);
    for (qsizetype at = from; at < std::min(stream.size(), from + 48); ++at)
      cuts.push_back(at);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<QByteArray> pieces;
  qsizetype at = 0;
  for (qsizetype cut : cuts) {
    if (cut > at) {
      pieces.push_back(stream.mid(at, cut - at));
      at = cut;
    }
  }
  pieces.push_back(stream.mid(at));
  return pieces;
}

// ---------------------------------------------------------------------------------------------

void Exchange(const std::vector<QByteArray>& pieces, bool waits, bool crowded) {
  TFixture& fixture = Fixture();
  const quint16 port = fixture.Server.Port();
  Run = TRun{};
  Sent.clear();
  Got.clear();
  Run.Since.start();

  // Those the one address may hold, idle, so that this connection is one too many.
  std::vector<std::unique_ptr<QTcpSocket>> crowd;
  if (crowded) {
    for (int i = 0; i < Limits.MaxConnectionsPerPeer; ++i) {
      crowd.push_back(std::make_unique<QTcpSocket>());
      crowd.back()->connectToHost(QHostAddress::LocalHost, port);
      QTcpSocket* mine = crowd.back().get();
      Check(TurnUntil([&] {
              return mine->state() == QAbstractSocket::ConnectedState &&
                     ServerEnd(mine->localPort()) != nullptr;
            }),
            "the server does not take a connection");
    }
  }

  qint64 answerAtMs = -1;  // when the answer began to come
  QTcpSocket client;
  auto take = [&] {
    Got += client.readAll();
    if (answerAtMs < 0 && AnswerBegun(Got))
      answerAtMs = Run.Since.elapsed();
  };
  QObject::connect(&client, &QTcpSocket::readyRead, take);
  client.connectToHost(QHostAddress::LocalHost, port);
  // Each piece goes out when written, not held back for the one before to be acknowledged.
  client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  Check(TurnUntil([&] {
          return client.state() == QAbstractSocket::ConnectedState &&
                 (ServerEnd(client.localPort()) != nullptr || !Got.isEmpty());
        }),
        "the server does not take the connection or turn it away");
  const quint16 clientPort = client.localPort();
  QPointer<QTcpSocket> server = ServerEnd(clientPort);
  if (crowded) {
    // The crowd holds its places only while the server has not ended one of them (at its head
    // deadline, when the machine is slow): such a one has its answer by now.
    for (const auto& other : crowd)
      crowded = crowded && other->state() == QAbstractSocket::ConnectedState &&
                other->bytesAvailable() == 0 && Unread(other.get()) == 0;
    Check(!crowded || !server, "a connection past the address's limit was taken");
  }

  auto serverOpen = [&] { return server && server->state() == QAbstractSocket::ConnectedState; };
  for (const QByteArray& piece : pieces) {
    if (piece.isEmpty())
      continue;
    if (!serverOpen() || AnswerBegun(Got))
      break;
    client.write(piece);
    client.flush();
    Sent += piece;
    if (Run.Fate == TFate::Waiting)
      Run.Fate = FateOf(Sent);
    // The server reads this piece, whatever it makes of it, before the next goes; its answer,
    // if any, is out and in the client's hands.
    Check(TurnUntil([&] {
            if (client.bytesToWrite() > 0 || Unsent(&client) > 0 || Unread(&client) > 0)
              return false;
            if (!server || server->state() == QAbstractSocket::UnconnectedState)
              return true;
            return server->state() == QAbstractSocket::ConnectedState &&
                   server->bytesAvailable() == 0 && Unread(server) == 0 &&
                   server->bytesToWrite() == 0 && Unsent(server) == 0;
          }),
          "the server does not read what is sent");
    if (Run.Fate == TFate::TooLarge || Run.Fate == TFate::BadLines || Run.Fate == TFate::Malformed)
      Check(!serverOpen() || AnswerBegun(Got), "the server reads on after a head it must refuse");
  }

  const bool streaming = !Run.Attempts.empty() && Run.Attempts.front().Kind == TKind::Stream;
  const bool answerDue = waits || !serverOpen() || AnswerBegun(Got) || Run.Requests > 0 ||
                         Run.AnsweredInHead || Run.DeferredInHead;
  if (streaming) {
    // A stream never ends by itself: the client goes once it has the news sent.
    const QByteArray& news = Run.Attempts.front().Body;
    Check(TurnUntil([&] { return Got.endsWith(news); }), "a stream's news does not come");
  } else if (answerDue) {
    Check(TurnUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }),
          waits ? "the server keeps a connection past its deadlines"
                : "the server does not end a connection it answered");
  }
  take();
  client.abort();
  crowd.clear();
  Check(TurnUntil([&] { return fixture.Server.Connections() == 0; }),
        "the server keeps a connection its client has left");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Check(fixture.Server.findChildren<THttpConnection*>().isEmpty(), "a connection outlives its end");
  Check(LiveSinks == 0, "a body sink outlives its connection");

  // What came back, against what was sent and what the handler did.
  const TAnswer answer = ReadAnswer(Got);
  int effective = 0;
  const TAttempt* handlers = nullptr;
  for (const TAttempt& attempt : Run.Attempts) {
    if (attempt.Effective) {
      ++effective;
      handlers = handlers ? handlers : &attempt;
    }
  }
  Check(effective <= 1, "the connection took two answers from the handler");
  if (answer.Interim > 0) {
    Check(answer.Interim == 1, "more than one 100 Continue");
    const auto expect = Run.Head.Fields.find("expect");
    Check(Run.Heads == 1 && expect != Run.Head.Fields.end() &&
              expect->second.toLower() == "100-continue",
          "a 100 Continue for a request that did not ask for one");
    Check(!Run.AnsweredInHead && !Run.DeferredInHead,
          "a 100 Continue for a request answered at its head");
    Check(Run.Sink || Run.Head.ContentLength <= Limits.MaxSmallBody,
          "a 100 Continue for a body the server refuses");
    Check(Run.Head.ContentLength > 0, "a 100 Continue for a request with no body");
    // An HTTP/1.0 client knows no interim answers: it would take this one for the answer.
    Check(Run.Head.Version == "HTTP/1.1", "a 100 Continue for an HTTP/1.0 request");
  }
  if (Run.Heads == 1) {
    // A client that asks first waits for the go before it sends its body (curl a second): a
    // head the server takes gets it, unless some of the body came with it.
    const auto expect = Run.Head.Fields.find("expect");
    if (Run.Head.Version == "HTTP/1.1" && expect != Run.Head.Fields.end() &&
        expect->second.toLower() == "100-continue" && Run.Head.ContentLength > 0 &&
        !Run.BodyWithHead && !Run.AnsweredInHead && !Run.DeferredInHead &&
        (Run.Sink || Run.Head.ContentLength <= Limits.MaxSmallBody))
      Check(answer.Interim == 1, "a request that asked first Got no 100 Continue");
  }

  // A stream's head is the server's own and has no length: it is the handler's all the same.
  const bool fromHandler =
      answer.Final && (answer.Tagged || (answer.Status == 200 && answer.Length < 0));
  if (crowded) {
    Check(answer.Final && answer.Status == 503 && !answer.Tagged && Run.Heads == 0,
          "a connection past the address's limit is not turned away with a 503");
  } else if (fromHandler) {
    Check(handlers != nullptr, "an answer the handler did not give");
    Check(answer.Status == handlers->Status, "the handler's answer came with another status");
    switch (handlers->Kind) {
      case TKind::Plain:
        Check(answer.Length == handlers->Body.size() && answer.Body == handlers->Body,
              "the handler's answer came with another body");
        break;
      case TKind::Pieces:
        Check(answer.Length == handlers->Length &&
                  answer.Body == handlers->Body.left(handlers->Length),
              "an answer in pieces came with other bytes");
        break;
      case TKind::Stream:
        Check(answer.Length < 0 && answer.Body == handlers->Body, "a stream came with other news");
        break;
    }
  } else {
    Check(handlers == nullptr, "the handler's answer was lost");
    if (answer.Final) {
      Check(answer.Length == answer.Body.size(), "the server's answer is cut or too long");
      const QJsonDocument json = QJsonDocument::fromJson(answer.Body);
      Check(json.isObject() && json.object().value(QStringLiteral("error")).isString(),
            "the server's answer is not a JSON error");
      switch (answer.Status) {
        case 400:
          Check(Run.Fate == TFate::BadLines || Run.Fate == TFate::Malformed,
                "a 400 for a head that is well-formed");
          Check(Run.Heads == 0, "a 400 from the server after OnHead");
          break;
        case 431:
          Check(Run.Fate == TFate::TooLarge, "a 431 for a head within the limit");
          break;
        case 408: {
          Check(Run.Requests == 0, "a 408 after the whole request was in");
          // Qt's coarse timers may fire up to 5 % early.
          const qint64 due = Run.Heads == 0 ? Limits.HeadDeadlineMs : Limits.BodyRateWindowMs;
          Check(answerAtMs * 10 >= due * 9, "a 408 before the deadline");
          break;
        }
        case 413:
          Check(Run.Heads == 1 && !Run.Sink && Run.Head.ContentLength > Limits.MaxSmallBody,
                "a 413 for a body within the limit or going to a sink");
          break;
        case 500:
          Check(Run.SinkRefused, "a 500 with no sink that refused");
          break;
        default:
          Fail("the server answered by itself with a status its rules do not give");
      }
    } else {
      Check(!waits, "a connection ended with no answer while its client waited");
    }
  }

  // What must have happened for what was sent: a head the rules refuse gets its answer, one
  // they take reaches the handler, and a whole request reaches OnRequest, unless time ran out.
  const bool late = answer.Final && answer.Status == 408;
  switch (Run.Fate) {
    case TFate::BadLines:
    case TFate::Malformed:
      Check(Run.Heads == 0, "a malformed head reached the handler");
      Check(late || (answer.Final && answer.Status == 400), "a malformed head Got no 400");
      break;
    case TFate::TooLarge:
      Check(Run.Heads == 0, "a head past the limit reached the handler");
      Check(late || (answer.Final && answer.Status == 431), "a head past the limit Got no 431");
      break;
    case TFate::Ready:
      Check(late || crowded || Run.Heads == 1, "a well-formed head did not reach the handler");
      if (Run.Heads == 1 && !late && !Run.AnsweredInHead && !Run.DeferredInHead &&
          !Run.SinkRefused && (Run.Sink || Run.Head.ContentLength <= Limits.MaxSmallBody) &&
          Sent.size() >= Run.BodyStart + Run.Head.ContentLength)
        Check(Run.Requests == 1, "a whole request did not reach OnRequest");
      break;
    case TFate::Waiting:
      Check(Run.Heads == 0, "a head not yet in reached the handler");
      Check(!answer.Final || late || crowded, "an answer to a head not yet in");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  Fixture();
  TInput in(data + 1, size - 1);
  const std::uint8_t flags = data[0];
  const bool waits = ((flags >> 1) & 0x0F) == 0;
  const bool crowded = (flags >> 5) == 0x07;
  Exchange((flags & 1) ? StructuredPieces(in) : RawPieces(in), waits, crowded);
  return 0;
}
