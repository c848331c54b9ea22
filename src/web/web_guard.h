// Who may ask what of the web side: the Host a request names, where a request that changes
// something comes from, and the password. Each check is a plain function of the request, so
// the rules can be read, and tested, in one place.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>

#include "http_request.h"
#include "http_server.h"

namespace vorlane {

struct TWebAccess {
  // The names a request's Host may give, in lower case: the server's own addresses, the
  // machine's own name and "localhost", and NamedHosts below. Anything else is
  // refused, which stops a page from another site reaching the server through a name of its own
  // that it has made point here (DNS rebinding). The defence is the name, which no other site
  // can give: the port is not looked at, as a reverse proxy (nginx's `Host $host` has none) or
  // a forwarded port (qemu's, ssh -L) names the port the browser used, not this one.
  QStringList Hosts;
  // Empty: no password is asked (a loopback address).
  QByteArray Password;
  // The names given with --web-host: a proxy's or the machine's DNS names, whose page may come
  // through a proxy on another port than the one the Host names (see CheckRequest).
  QStringList NamedHosts = {};
};

enum class TGuardVerdict { Pass, ForeignHost, CrossSite, NoPassword, WrongPassword };

// The first rule the request breaks, in the order above. `arrivedOn` is the address the
// connection came in on, which a Host may name too (a server listening on every address
// answers to each of them, also one the machine got after the start).
TGuardVerdict CheckRequest(const THttpRequest& request, const TWebAccess& access,
                           const QHostAddress& arrivedOn = {});

// Whether the two are equal, taking as long whatever they hold, so that the time an answer
// takes tells nothing of how much of a guess was right.
bool SameSecret(QByteArrayView a, QByteArrayView b);

// The host names a listening address answers to: the address itself, and for a loopback
// address also "localhost"; for the any-address every address of this machine, its name and
// that name's .local form.
QStringList OwnHostNames(const QHostAddress& address);

// Slows down guessing: each failed password from one address waits twice as long for its answer
// as the one before, up to a limit, and until that wait is over every request from the address
// is turned away before its password is looked at, right or wrong: an answer that came sooner
// for a right password would tell the guesser without the wait. A right one forgets the
// failures. The waiting is the answer's, on a timer: the server goes on meanwhile.
class TFailureBrake {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  TFailureBrake(int firstMs = 250, int limitMs = 8000,
                TClock clock = std::chrono::steady_clock::now)
      : FirstMs(firstMs), LimitMs(limitMs), Clock(std::move(clock)) {}
  // How long the answer to this failure waits.
  int Failed(const QHostAddress& peer);
  // How much longer the address must wait before any of its requests is heard; 0 for none.
  int Owed(const QHostAddress& peer) const;
  void Succeeded(const QHostAddress& peer) { Failures.erase(PeerKey(peer)); }

  // How many addresses it keeps apart; beyond, the new ones share one brake.
  static constexpr std::size_t MaxAddresses = 4096;

 private:
  QString KeyOf(const QHostAddress& peer) const;
  struct TFailures {
    int Count = 0;
    std::chrono::steady_clock::time_point Until{};
  };
  int FirstMs, LimitMs;
  TClock Clock;
  std::map<QString, TFailures> Failures;
};

}  // namespace vorlane
