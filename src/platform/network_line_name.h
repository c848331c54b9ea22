// The port names that stand for a line over a network instead of a device: a TCP port that an
// emulator connects to, and a serial server's TCP port, raw or with RFC 2217. Each begins with a
// word and a colon that no device path begins with, so none is mistaken for one; and a name that
// begins so with any other word (a form misspelt, or in capitals) is no device either, but a
// network line's name gone wrong.
#pragma once

#include <optional>
#include <string>

namespace vorlane {

enum class TNetworkLineKind {
  // tcp-listen:ADDR:PORT: this program listens and serves the one client connected.
  Listen,
  // tcp:HOST:PORT: this program connects to a raw TCP stream (ser2net in raw mode).
  Raw,
  // rfc2217:HOST:PORT: the same with Telnet's COM-PORT-OPTION, which sets the far end's line.
  Rfc2217,
};

struct TNetworkLine {
  TNetworkLineKind Kind = TNetworkLineKind::Raw;
  // An address (IPv6 without its brackets) or, to connect to, a host name.
  std::string Host;
  unsigned short Port = 0;
};

// What a bad network line name is told, with the three forms.
inline constexpr const char* NetworkLineForms =
    "a network line is named tcp-listen:ADDR:PORT (an emulator connects here), tcp:HOST:PORT "
    "(a raw TCP serial server) or rfc2217:HOST:PORT (a serial server with RFC 2217), with PORT "
    "from 1 to 65535 and an IPv6 address in brackets, as tcp:[::1]:2000";

// Whether `name` is meant as a network line's name, well formed or not: it begins with a word of
// two letters or more and a colon, before any slash, and something follows the colon. A device
// name has no such word ("ttyUSB0", "/dev/serial/by-id/..."); one letter and a colon is a
// Windows drive, and "COM1:", with nothing after its colon, the DOS way of writing a port.
bool IsNetworkLineName(const std::string& name);

// The line `name` stands for. A name that is no network line's, or a bad one, gives nothing and
// `reason` says why, with the three forms (and the form a misspelt word may have meant).
// "tcp-listen:PORT" listens on 127.0.0.1.
std::optional<TNetworkLine> ParseNetworkLine(const std::string& name, std::string& reason);

}  // namespace vorlane
