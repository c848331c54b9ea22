#include "server_figures.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "board_port.h"
#include "fd_io.h"

namespace vorlane {

namespace {

struct TUrl {
  std::string Host;
  unsigned short Port = 0;
  std::string Password;
};

bool ParseUrl(const std::string& url, TUrl& parsed, std::string& reason) {
  std::string rest = url;
  if (rest.rfind("http://", 0) == 0)
    rest = rest.substr(7);
  else if (rest.find("://") != std::string::npos) {
    reason = "the web side is reached over http:// only, not '" + url + "'";
    return false;
  }
  if (const auto slash = rest.find('/'); slash != std::string::npos)
    rest = rest.substr(0, slash);
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    const auto colon = user.find(':');
    parsed.Password = colon == std::string::npos ? user : user.substr(colon + 1);
    rest = rest.substr(at + 1);
  }
  const auto colon = rest.rfind(':');
  const bool bracketed = !rest.empty() && rest.front() == '[';
  if (colon == std::string::npos || (bracketed && rest[colon - 1] != ']')) {
    reason = "'" + url + "' names no port: give http://HOST:PORT";
    return false;
  }
  parsed.Host = rest.substr(bracketed ? 1 : 0, colon - (bracketed ? 2 : 0));
  try {
    const int port = std::stoi(rest.substr(colon + 1));
    if (port < 1 || port > 65535)
      throw std::out_of_range("port");
    parsed.Port = static_cast<unsigned short>(port);
  } catch (...) {
    reason = "'" + url + "' names no port 1 to 65535";
    return false;
  }
  return true;
}

}  // namespace

bool ParseAnswerTimes(const std::string& json, TAnswerHistograms& times, std::string& reason) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  const QJsonObject answers = document.object()["answers"].toObject();
  if (document.isNull() || answers.isEmpty() ||
      document.object()["bucketsPerOctave"].toInt() != TLatencyHistogram::BucketsPerOctave) {
    reason = "its /api/answers is not a Vorlane server's";
    return false;
  }
  for (int k = 0; k < AnswerKindCount; ++k) {
    TLatencyHistogram& histogram = times[static_cast<std::size_t>(k)];
    histogram.Clear();
    const QJsonArray buckets =
        answers[AnswerWord(static_cast<TAnswerKind>(k))].toObject()["buckets"].toArray();
    for (const QJsonValue pair : buckets)
      histogram.AddToBucket(pair.toArray()[0].toInt(-1),
                            static_cast<std::uint64_t>(pair.toArray()[1].toInteger()));
  }
  return true;
}

bool FetchAnswerTimes(const std::string& url, int timeoutMs, TAnswerHistograms& times,
                      std::string& reason) {
  TUrl where;
  if (!ParseUrl(url, where, reason))
    return false;
  TBoardPort connection;
  if (!connection.Connect(where.Host, where.Port, timeoutMs, reason))
    return false;
  std::string request =
      "GET /api/answers HTTP/1.1\r\nHost: " +
      (where.Host.find(':') != std::string::npos ? "[" + where.Host + "]" : where.Host) + ":" +
      std::to_string(where.Port) + "\r\nConnection: close\r\n";
  if (!where.Password.empty())
    request += "Authorization: Basic " +
               QByteArray::fromStdString(":" + where.Password).toBase64().toStdString() + "\r\n";
  request += "\r\n";
  if (WriteAll(connection.Fd(), request.data(), request.size(), timeoutMs).End !=
      TTransferEnd::Done) {
    reason = "the web side took no request";
    return false;
  }
  // The answer is small; the server closes the connection after it.
  std::string reply;
  char chunk[16384];
  for (;;) {
    const TTransfer got = ReadFor(connection.Fd(), chunk, sizeof chunk, timeoutMs);
    reply.append(chunk, got.Count);
    if (got.End != TTransferEnd::Done || reply.size() > (1u << 20))
      break;
  }
  const auto end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
    reason = "the web side sent no answer";
    return false;
  }
  const std::string status = reply.substr(9, 3);
  if (status != "200") {
    reason = "the web side answered " + reply.substr(9, reply.find("\r\n") - 9) +
             (status == "401" ? " (give the password as http://:PASSWORD@HOST:PORT)" : "");
    return false;
  }
  return ParseAnswerTimes(reply.substr(end + 4), times, reason);
}

}  // namespace vorlane
