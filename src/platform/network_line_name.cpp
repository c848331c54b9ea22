#include "network_line_name.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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

// The word before the name's first colon, if the name begins with one (see IsNetworkLineName).
std::optional<std::string> LeadingWord(const std::string& name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos || colon < 2 || colon + 1 >= name.size())
    return std::nullopt;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0]))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = name[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '+' && c != '.')
      return std::nullopt;
  }
  return name.substr(0, colon);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// How many letters to put in, take out or change to make one word the other.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The form a word that is none of the three may have meant: the same in another case, or one
// a letter or two away.
std::string Meant(const std::string& word) {
  const std::string lower = Lower(word);
  for (const auto& [prefix, kind] : Prefixes) {
    const std::string form(prefix, std::string(prefix).size() - 1);
    if (lower == form)
      return " (the forms are written in lower case: " + form + ":)";
    if (Distance(lower, form) <= 2)
      return " (did you mean " + form + ":?)";
  }
  return {};
}

}  // namespace

bool IsNetworkLineName(const std::string& name) {
  for (const auto& [prefix, kind] : Prefixes)
    if (StartsWith(name, prefix))
      return true;
  return LeadingWord(name).has_value();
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
  if (!known) {
    const std::optional<std::string> word = LeadingWord(name);
    return refuse("'" + Shown(name) + "' is no network line" + (word ? Meant(*word) : ""));
  }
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

}  // namespace vorlane
