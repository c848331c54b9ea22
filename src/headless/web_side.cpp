/*
 * Starts the web service from the options and words the start-up line that tells the operator
 * where its page is. StartWebSide gathers what the page works on into one context and hands that
 * over. WebPageLine adds the service's port and the machine's addresses and leaves the wording to
 * WebPageText, whose result depends on its arguments alone.
 */
#include "web_side.h"

#include <QNetworkInterface>

namespace vorlane {

std::unique_ptr<TWebService> StartWebSide(const THeadlessOptions& options, TDriveServer& server,
                                          TDriveMounts& mounts, TLineOwner& line, THeadlessLog& log,
                                          bool remembered, QString& reason) {
  // Say keeps `log` by reference, so the log must outlive the service.
  TWebContext context{
      .Server = server,
      .Mounts = mounts,
      .Line = line,
      .Say = [&log](const std::string& line) { log.Say(line); },
      .Remembered = remembered,
  };
  return TWebService::Start(options.Web, std::move(context), reason);
}

std::string WebPageLine(const THeadlessOptions& options, const TWebService& web) {
  if (!options.Web.Web)
    return {};
  return WebPageText(options.Web, web.Port(), QNetworkInterface::allAddresses());
}

namespace {

// A colon marks an IPv6 literal, which needs brackets to keep it apart from the port: ::1 becomes
// [::1].
QString PageUrl(const QString& host, quint16 port) {
  return QStringLiteral("http://%1:%2/")
      .arg(host.contains(QLatin1Char(':')) ? "[" + host + "]" : host)
      .arg(port);
}

}  // namespace

std::string WebPageText(const TWebOptions& web, quint16 port, const QList<QHostAddress>& own) {
  const QString password =
      web.PasswordFile.isEmpty() ? QString() : QStringLiteral("password required");
  const QHostAddress& at = web.Address;
  const bool everyV4 = at == QHostAddress::AnyIPv4 || at == QHostAddress::Any;
  const bool everyV6 = at == QHostAddress::AnyIPv6 || at == QHostAddress::Any;
  if (!everyV4 && !everyV6) {
    QString line = QStringLiteral("vorlane-headless: web page at ") + PageUrl(at.toString(), port);
    if (!password.isEmpty())
      line += " (" + password + ")";
    return line.toStdString();
  }
  QStringList urls;
  for (const QHostAddress& address : own) {
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    if (address.isLoopback() || address.isLinkLocal() || (v4 && !everyV4) || (!v4 && !everyV6))
      continue;
    // A scope id such as %eth0 would end up in the URL, so a copy goes without it.
    QHostAddress plain = address;
    plain.setScopeId(QString());
    urls << PageUrl(plain.toString(), port);
  }
  for (const QString& name : web.Hosts)
    urls << PageUrl(name, port);
  urls.removeDuplicates();
  QString line = QStringLiteral("vorlane-headless: web page at ");
  if (urls.isEmpty()) {
    line += PageUrl(everyV4 ? QStringLiteral("127.0.0.1") : QStringLiteral("::1"), port) +
            QStringLiteral(
                " (this machine has no other address yet; the page answers at each it "
                "gets");
  } else {
    // With the last one taken out, three URLs read "a, b and c" and a single one stands alone.
    const QString last = urls.takeLast();
    line += (urls.isEmpty() ? QString() : urls.join(QStringLiteral(", ")) + " and ") + last +
            QStringLiteral(" (every address of this machine, also one it gets later");
  }
  // Both branches above leave their parenthesis open for this line to close.
  line += (password.isEmpty() ? QString() : "; " + password) + ")";
  return line.toStdString();
}

}  // namespace vorlane
