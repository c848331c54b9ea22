#include "network_line_name.h"

#include <array>
#include <utility>

namespace vorlane {

namespace {

constexpr std::array<std::pair<const char*, TNetworkLineKind>, 3> Prefixes{{
    {"tcp-listen:", TNetworkLineKind::Listen},
    {"tcp:", TNetworkLineKind::Raw},
    {"rfc2217:", TNetworkLineKind::Rfc2217},
}};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::optional<unsigned short> PortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<unsigned short>(value);
}

// A host name or address as it may stand in a name: letters, digits and the few marks of names
// and addresses; no spaces, no control characters.
bool PlainHost(const std::string& host) {
  if (host.empty() || host.size() > 253)
    return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok)
      return false;
  }
  return true;
}

// The name as it may be shown in a line or a box: control characters as \xNN, so that a name
// from damaged settings or a hostile configuration cannot move a terminal's cursor.
std::string Shown(const std::string& name) {
  std::string out;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char* const Hex = "0123456789abcdef";
      out += "\\x";
      out += Hex[byte >> 4];
      out += Hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool IsNetworkLineName(const std::string& name) {
  for (const auto& [prefix, kind] : Prefixes)
    if (StartsWith(name, prefix))
      return true;
  return false;
}

std::optional<TNetworkLine> ParseNetworkLine(const std::string& name, std::string& reason) {
  TNetworkLine line;
  std::string rest;
  bool known = false;
  for (const auto& [prefix, kind] : Prefixes) {
    if (StartsWith(name, prefix)) {
      line.Kind = kind;
      rest = name.substr(std::string(prefix).size());
      known = true;
      break;
    }
  }
  auto refuse = [&](const std::string& why) -> std::optional<TNetworkLine> {
    reason = why + ": " + NetworkLineForms;
    return std::nullopt;
  };
  if (!known)
    return refuse("'" + Shown(name) + "' is no network line");
  // The port is after the last colon; an IPv6 address, with colons of its own, is in brackets.
  std::string host;
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return refuse("'" + Shown(name) + "' has no PORT after its bracketed address");
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
    if (host.find(':') == std::string::npos)
      return refuse("'" + Shown(name) + "' has brackets around something that is no IPv6 address");
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
      if (line.Kind != TNetworkLineKind::Listen)
        return refuse("'" + Shown(name) + "' names no HOST:PORT");
      host = "127.0.0.1";
      port = rest;
    } else {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (host.find(':') != std::string::npos)
        return refuse("'" + Shown(name) + "' has an IPv6 address without brackets");
    }
  }
  if (!PlainHost(host))
    return refuse("'" + Shown(name) + "' has no host or address fit for one");
  const std::optional<unsigned short> number = PortNumber(port);
  if (!number)
    return refuse("'" + Shown(name) + "' has no PORT from 1 to 65535");
  line.Host = host;
  line.Port = *number;
  return line;
}

bool NetworkLineConnects(const std::string& name) {
  std::string reason;
  const std::optional<TNetworkLine> line = ParseNetworkLine(name, reason);
  return line && line->Kind != TNetworkLineKind::Listen;
}

}  // namespace vorlane
