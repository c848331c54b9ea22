#include "web_guard.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

namespace vorlane {

namespace {

// Splits "name", "name:port", "[v6]" or "[v6]:port"; false when it is none of these.
bool SplitAuthority(const QByteArray& authority, QString& host, int& port) {
  QByteArray name = authority;
  QByteArray portText;
  if (authority.startsWith('[')) {
    const qsizetype close = authority.indexOf(']');
    if (close < 0)
      return false;
    name = authority.mid(1, close - 1);
    const QByteArray rest = authority.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(':'))
        return false;
      portText = rest.mid(1);
    }
  } else if (const qsizetype colon = authority.indexOf(':'); colon >= 0) {
    name = authority.left(colon);
    portText = authority.mid(colon + 1);
  }
  port = -1;
  if (!portText.isNull()) {
    bool ok = false;
    port = portText.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
      return false;
  }
  host = QString::fromLatin1(name).toLower();
  return !host.isEmpty();
}

bool HostAllowed(const QByteArray& hostField, const TWebAccess& access,
                 const QHostAddress& arrivedOn) {
  QString host;
  int port = -1;
  if (!SplitAuthority(hostField, host, port))
    return false;
  if (access.Hosts.contains(host) || access.NamedHosts.contains(host))
    return true;
  // The very address the client reached: no other site's name can stand for it.
  if (arrivedOn.isNull())
    return false;
  QHostAddress local = arrivedOn;
  local.setScopeId(QString());
  // An IPv4 client of a server listening on IPv6's any-address arrives on a mapped address.
  bool mapped = false;
  const QHostAddress v4(local.toIPv4Address(&mapped));
  return host == local.toString().toLower() || (mapped && host == v4.toString());
}

// Whether a browser's Origin is the page the Host names. Behind a proxy on another port than
// 80 or 443, nginx's `Host $host` drops the port the Origin keeps: for a --web-host name the
// name alone must match, as for the Host itself.
bool SameSite(const QByteArray& origin, const QByteArray& hostField, const TWebAccess& access) {
  const QByteArray lower = origin.toLower();
  const QByteArray host = hostField.toLower();
  if (lower == "http://" + host || lower == "https://" + host)
    return true;
  const qsizetype scheme = lower.indexOf("://");
  if (scheme < 0 || (lower.left(scheme) != "http" && lower.left(scheme) != "https"))
    return false;
  QString originName, hostName;
  int originPort = -1, hostPort = -1;
  return SplitAuthority(lower.mid(scheme + 3), originName, originPort) &&
         SplitAuthority(host, hostName, hostPort) && originName == hostName &&
         access.NamedHosts.contains(hostName);
}

bool ChangesState(const QByteArray& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

bool SameSecret(QByteArrayView a, QByteArrayView b) {
  unsigned difference = a.size() == b.size() ? 0 : 1;
  const qsizetype longest = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < longest; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= x ^ y;
  }
  return difference == 0;
}

TGuardVerdict CheckRequest(const THttpRequest& request, const TWebAccess& access,
                           const QHostAddress& arrivedOn) {
  if (!HostAllowed(request.Field("host"), access, arrivedOn))
    return TGuardVerdict::ForeignHost;
  if (!access.Password.isEmpty()) {
    const QByteArray authorization = request.Field("authorization");
    if (authorization.isEmpty())
      return TGuardVerdict::NoPassword;
    // The scheme's name is the same in any case.
    if (authorization.size() < 6 || authorization.left(6).toLower() != "basic ")
      return TGuardVerdict::WrongPassword;
    const auto decoded = QByteArray::fromBase64Encoding(authorization.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
      return TGuardVerdict::WrongPassword;
    // Any user name: the password is the secret.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0 || !SameSecret(decoded.decoded.mid(colon + 1), access.Password))
      return TGuardVerdict::WrongPassword;
  }
  if (ChangesState(request.Method)) {
    // A browser names the page a request comes from; a tool such as curl names none. The page
    // must be this server's own, under any scheme a proxy in front may give it.
    const QByteArray origin = request.Field("origin");
    if (!origin.isEmpty() && !SameSite(origin, request.Field("host"), access))
      return TGuardVerdict::CrossSite;
    if (origin.isEmpty() && request.Field("sec-fetch-site") == "cross-site")
      return TGuardVerdict::CrossSite;
  }
  return TGuardVerdict::Pass;
}

QStringList OwnHostNames(const QHostAddress& address) {
  QStringList names;
  auto add = [&](const QHostAddress& a) {
    QHostAddress plain = a;
    plain.setScopeId(QString());
    names << plain.toString().toLower();
    if (a.isLoopback())
      names << QStringLiteral("localhost");
  };
  if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
      address == QHostAddress::AnyIPv6) {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
      add(a);
    // The name the machine was given, and the one it is found by on the local network
    // (raspberrypi.local): the page is reached so without a --web-host, and no other site can
    // make a browser send either for an address of its own.
    const QString own = QHostInfo::localHostName().toLower();
    if (!own.isEmpty() && own != QLatin1String("localhost")) {
      names << own;
      if (!own.contains(QLatin1Char('.')))
        names << own + QStringLiteral(".local");
    }
  } else {
    add(address);
  }
  names.removeDuplicates();
  return names;
}

QString TFailureBrake::KeyOf(const QHostAddress& peer) const {
  const QString key = PeerKey(peer);
  // A table full of addresses that all still owe a wait (an attacker with many of them): the
  // new ones share one brake, so that neither the table grows nor anybody's wait is forgotten.
  if (Failures.size() >= MaxAddresses && !Failures.contains(key))
    return QStringLiteral("*");
  return key;
}

int TFailureBrake::Failed(const QHostAddress& peer) {
  // Bounded: an attacker with many addresses must not grow this without end. Only what owes
  // nothing any more makes room; a wait still owed is never forgotten.
  if (Failures.size() >= MaxAddresses) {
    const auto now = Clock();
    std::erase_if(Failures, [now](const auto& entry) { return entry.second.Until <= now; });
  }
  TFailures& failures = Failures[KeyOf(peer)];
  failures.Count = std::min(failures.Count + 1, 30);
  long long delay = FirstMs;
  for (int i = 1; i < failures.Count && delay < LimitMs; ++i)
    delay *= 2;
  delay = std::min<long long>(delay, LimitMs);
  failures.Until = Clock() + std::chrono::milliseconds(delay);
  return static_cast<int>(delay);
}

int TFailureBrake::Owed(const QHostAddress& peer) const {
  auto found = Failures.find(PeerKey(peer));
  if (found == Failures.end())
    found = Failures.find(QStringLiteral("*"));
  if (found == Failures.end())
    return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(found->second.Until - Clock());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace vorlane
