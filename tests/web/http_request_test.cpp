// Taking a request's head apart, and the guard's rules, case by case.
#include <QHostInfo>

#include <gtest/gtest.h>

#include "http_request.h"
#include "web_guard.h"

namespace vorlane {
namespace {

TEST(RequestHead, WellFormedAndMalformed) {
  const struct {
    QByteArray Head;
    bool Good;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a", true},
      {"PUT /api/images/x HTTP/1.1\r\nHost: a\r\nContent-Length: 12", true},
      {"GET / HTTP/1.0\r\nHost: a", true},
      {"GET / HTTP/1.1", false},    // no Host
      {"GET /\r\nHost: a", false},  // no version
      {"GET / HTTP/2\r\nHost: a", false},
      {"GET  / HTTP/1.1\r\nHost: a", false},  // two spaces
      {"G(T / HTTP/1.1\r\nHost: a", false},   // not a method token
      {"GET x HTTP/1.1\r\nHost: a", false},   // not a path
      {"GET /\x01 HTTP/1.1\r\nHost: a", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nNo colon here", false},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded: line", false},
      {"GET / HTTP/1.1\r\nHost : a", false},  // space before the colon
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z", false},
      {"GET / HTTP/1.1\r\nHost: a\x0b", false},  // a control character is no space to trim
      {"GET / HTTP/1.1\r\nHost: \x0c a", false},
      {"GET / HTTP/1.1\r\nHost: \t a \t", true},
      {"GET / HTTP/1.1\r\nHost: a\r", false},  // a bare CR before the head's end
      {"GET / HTTP/1.1\r\nHost: a\r\r\nX: b", false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length:", false},  // empty is no number
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 123456789012345678", true},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1234567890123456789", false},
  };
  for (const auto& c : cases) {
    THttpRequest request;
    QString reason;
    EXPECT_EQ(ParseRequestHead(c.Head, request, reason), c.Good) << c.Head.toStdString();
    EXPECT_EQ(reason.isEmpty(), c.Good);
  }
}

TEST(RequestHead, PathDecodedStrictly) {
  const struct {
    QByteArray Target;
    std::optional<QString> Path;
  } cases[] = {
      {"/api/images/a%20b?x=1", QStringLiteral("/api/images/a b")},
      {"/%2e%2e", QStringLiteral("/..")},
      {"/%C3%A4", QString::fromUtf8("/ä")},
      {"/%zz", std::nullopt},
      {"/%2", std::nullopt},
      {"/%00", std::nullopt},
      {"/%ff", std::nullopt},
  };
  for (const auto& c : cases) {
    THttpRequest request;
    request.Target = c.Target;
    EXPECT_EQ(request.Path(), c.Path) << c.Target.toStdString();
  }
}

THttpRequest Request(const QByteArray& method, const QByteArray& host,
                     const QByteArray& origin = {}, const QByteArray& authorization = {}) {
  THttpRequest request;
  request.Method = method;
  request.Target = "/api/status";
  request.Fields["host"] = host;
  if (!origin.isEmpty())
    request.Fields["origin"] = origin;
  if (!authorization.isEmpty())
    request.Fields["authorization"] = authorization;
  return request;
}

TEST(Guard, HostOriginAndPassword) {
  const TWebAccess open{{"127.0.0.1", "localhost", "pi.example"}, {}};
  const TWebAccess locked{{"10.0.0.2"}, "sesame"};
  const TWebAccess proxied{{"127.0.0.1", "localhost"}, "sesame", {"pi.example.org"}};
  const QByteArray right = "Basic " + QByteArray("any:sesame").toBase64();
  const QByteArray wrong = "Basic " + QByteArray("any:sesam").toBase64();
  const struct {
    THttpRequest Request;
    const TWebAccess& Access;
    TGuardVerdict Verdict;
  } cases[] = {
      {Request("GET", "127.0.0.1:8080"), open, TGuardVerdict::Pass},
      {Request("GET", "LOCALHOST:8080"), open, TGuardVerdict::Pass},
      {Request("GET", "pi.example:8080"), open, TGuardVerdict::Pass},
      {Request("GET", "evil.example:8080"), open, TGuardVerdict::ForeignHost},
      // The name is checked, not the port: a forward or a proxy names the port the browser
      // used, and no rebinding page can give this name whatever the port.
      {Request("GET", "127.0.0.1:8081"), open, TGuardVerdict::Pass},
      {Request("GET", "127.0.0.1"), open, TGuardVerdict::Pass},
      {Request("GET", "evil.example"), open, TGuardVerdict::ForeignHost},
      {Request("GET", "127.0.0.1:x"), open, TGuardVerdict::ForeignHost},
      {Request("GET", "127.0.0.1:65536"), open, TGuardVerdict::ForeignHost},
      {Request("GET", "[::1]:8080"), open, TGuardVerdict::ForeignHost},
      {Request("POST", "127.0.0.1:8080"), open, TGuardVerdict::Pass},  // curl names no origin
      {Request("POST", "127.0.0.1:8080", "http://127.0.0.1:8080"), open, TGuardVerdict::Pass},
      {Request("POST", "127.0.0.1:8080", "http://evil.example"), open, TGuardVerdict::CrossSite},
      {Request("DELETE", "127.0.0.1:8080", "null"), open, TGuardVerdict::CrossSite},
      {Request("PUT", "localhost:8080", "http://127.0.0.1:8080"), open, TGuardVerdict::CrossSite},
      {Request("GET", "127.0.0.1:8080", "http://evil.example"), open, TGuardVerdict::Pass},
      {Request("GET", "10.0.0.2:8080"), locked, TGuardVerdict::NoPassword},
      {Request("GET", "10.0.0.2:8080", {}, right), locked, TGuardVerdict::Pass},
      {Request("GET", "10.0.0.2:8080", {}, wrong), locked, TGuardVerdict::WrongPassword},
      {Request("GET", "10.0.0.2:8080", {}, "Basic !!!"), locked, TGuardVerdict::WrongPassword},
      {Request("GET", "10.0.0.2:8080", {}, "Bearer sesame"), locked, TGuardVerdict::WrongPassword},
      // The host is checked before the password: a rebinding page learns nothing of it.
      {Request("GET", "evil.example:8080", {}, right), locked, TGuardVerdict::ForeignHost},
      // A --web-host name behind a proxy (nginx's `Host $host` has no port) or a forwarded
      // port: the name is what counts, with any port or none; the password is still asked.
      {Request("GET", "pi.example.org"), proxied, TGuardVerdict::NoPassword},
      {Request("GET", "pi.example.org", {}, right), proxied, TGuardVerdict::Pass},
      {Request("GET", "PI.example.org:50291", {}, right), proxied, TGuardVerdict::Pass},
      {Request("GET", "pi.example.org:8080", {}, right), proxied, TGuardVerdict::Pass},
      {Request("GET", "pi.example.org:x", {}, right), proxied, TGuardVerdict::ForeignHost},
      {Request("GET", "evil.example", {}, right), proxied, TGuardVerdict::ForeignHost},
      {Request("GET", "pi.example.org.evil.example", {}, right), proxied,
       TGuardVerdict::ForeignHost},
      {Request("GET", "127.0.0.1:50291", {}, right), proxied, TGuardVerdict::Pass},
      // The page's own origin through the proxy, which drops the port from the Host alone.
      {Request("POST", "pi.example.org", "https://pi.example.org", right), proxied,
       TGuardVerdict::Pass},
      {Request("POST", "pi.example.org", "https://pi.example.org:8443", right), proxied,
       TGuardVerdict::Pass},
      {Request("POST", "pi.example.org", "https://evil.example:8443", right), proxied,
       TGuardVerdict::CrossSite},
      {Request("POST", "pi.example.org", "ftp://pi.example.org", right), proxied,
       TGuardVerdict::CrossSite},
      // Another page of the same machine, on another port, is another site: only a --web-host
      // name's page may come through the proxy with a port the Host does not name.
      {Request("POST", "127.0.0.1:8080", "http://127.0.0.1:9999", right), proxied,
       TGuardVerdict::CrossSite},
      {Request("POST", "127.0.0.1", "http://127.0.0.1:9999", right), proxied,
       TGuardVerdict::CrossSite},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckRequest(c.Request, c.Access), c.Verdict)
        << c.Request.Method.toStdString() << " " << c.Request.Field("host").toStdString() << " "
        << c.Request.Field("origin").toStdString();
}

// A server on every address answers to the machine's own name too, as a phone on the same
// network reaches a Pi (raspberrypi.local), with nothing to configure; one on a single address
// answers to that address alone.
TEST(Guard, EveryAddressAnswersToTheMachinesOwnName) {
  const QString own = QHostInfo::localHostName().toLower();
  ASSERT_FALSE(own.isEmpty());
  const QStringList any = OwnHostNames(QHostAddress(QHostAddress::AnyIPv4));
  EXPECT_TRUE(any.contains(own)) << any.join(' ').toStdString();
  if (!own.contains('.'))
    EXPECT_TRUE(any.contains(own + ".local")) << any.join(' ').toStdString();
  EXPECT_TRUE(any.contains("127.0.0.1"));
  EXPECT_EQ(OwnHostNames(QHostAddress(QHostAddress::LocalHost)),
            QStringList({"127.0.0.1", "localhost"}));
  EXPECT_EQ(OwnHostNames(QHostAddress("10.0.0.2")), QStringList{"10.0.0.2"});
}

TEST(Guard, SameSecretComparesWholly) {
  EXPECT_TRUE(SameSecret("sesame", "sesame"));
  EXPECT_FALSE(SameSecret("sesame", "sesam"));
  EXPECT_FALSE(SameSecret("sesame", QByteArray("sesame\0", 7)));
  EXPECT_FALSE(SameSecret("", "x"));
  EXPECT_FALSE(SameSecret("Sesame", "sesame"));
}

TEST(Guard, FailuresSlowDownUpToALimitAndAreForgotten) {
  TFailureBrake brake(100, 1000);
  const QHostAddress a("10.0.0.5"), b("10.0.0.6");
  EXPECT_EQ(brake.Failed(a), 100);
  EXPECT_EQ(brake.Failed(a), 200);
  EXPECT_EQ(brake.Failed(a), 400);
  EXPECT_EQ(brake.Failed(b), 100);  // another address pays for its own guesses
  for (int i = 0; i < 50; ++i)
    brake.Failed(a);
  EXPECT_EQ(brake.Failed(a), 1000);
  brake.Succeeded(a);
  EXPECT_EQ(brake.Failed(a), 100);
}

// However many addresses guess, no wait still owed is forgotten: once the table is full the
// newcomers share one brake, and only waits that are over make room again.
TEST(Guard, ManyAddressesNeitherFlushAWaitNorGoUnbraked) {
  auto now = std::chrono::steady_clock::now();
  TFailureBrake brake(1000, 8000, [&] { return now; });
  const QHostAddress guesser("10.0.0.5");
  brake.Failed(guesser);
  EXPECT_EQ(brake.Owed(guesser), 1000);
  for (std::uint32_t i = 0; i < TFailureBrake::MaxAddresses + 10; ++i)
    brake.Failed(QHostAddress(0x0B000000u + i));
  EXPECT_EQ(brake.Owed(guesser), 1000) << "a wait was forgotten";
  const QHostAddress newcomer("12.0.0.1");
  EXPECT_GT(brake.Owed(newcomer), 0) << "past the table's size, nobody goes unbraked";
  // Once every wait is over there is room for each address of its own again.
  now += std::chrono::seconds(10);
  EXPECT_EQ(brake.Owed(guesser), 0);
  EXPECT_EQ(brake.Owed(newcomer), 0);
  EXPECT_EQ(brake.Failed(newcomer), 1000);
  EXPECT_EQ(brake.Owed(QHostAddress("12.0.0.2")), 0);
}

// An IPv6 network hands out as many addresses as a guesser likes: its /64 is one address here,
// and an IPv4 client of a dual-stack socket is its IPv4 address.
TEST(Guard, AnIPv6NetworkIsOneAddress) {
  const struct {
    const char *A, *B;
    bool Same;
  } cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PeerKey(QHostAddress(c.A)) == PeerKey(QHostAddress(c.B)), c.Same)
        << c.A << " " << c.B;
  auto now = std::chrono::steady_clock::now();
  TFailureBrake brake(1000, 8000, [&] { return now; });
  brake.Failed(QHostAddress("2001:db8:1:2::1"));
  EXPECT_EQ(brake.Owed(QHostAddress("2001:db8:1:2::77")), 1000);
}

}  // namespace
}  // namespace vorlane
