// The network lines' names: the three forms with every kind of host, and every way of getting
// one wrong said with the forms.
#include "network_line_name.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(NetworkLineName, TheThreeFormsAndTheirHosts) {
  struct TCase {
    const char* Name;
    TNetworkLineKind Kind;
    const char* Host;
    unsigned short Port;
  };
  const TCase cases[] = {
      {"tcp-listen:127.0.0.1:2000", TNetworkLineKind::Listen, "127.0.0.1", 2000},
      {"tcp-listen:2000", TNetworkLineKind::Listen, "127.0.0.1", 2000},
      {"tcp-listen:[::1]:65535", TNetworkLineKind::Listen, "::1", 65535},
      {"tcp:box.local:1", TNetworkLineKind::Raw, "box.local", 1},
      {"tcp:192.168.1.20:2001", TNetworkLineKind::Raw, "192.168.1.20", 2001},
      {"rfc2217:raspberrypi:2000", TNetworkLineKind::Rfc2217, "raspberrypi", 2000},
      {"rfc2217:[fe80::1%eth0]:2000", TNetworkLineKind::Rfc2217, "fe80::1%eth0", 2000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(IsNetworkLineName(c.Name));
    std::string reason;
    const std::optional<TNetworkLine> line = ParseNetworkLine(c.Name, reason);
    ASSERT_TRUE(line) << reason;
    EXPECT_EQ(line->Kind, c.Kind);
    EXPECT_EQ(line->Host, c.Host);
    EXPECT_EQ(line->Port, c.Port);
  }
}

TEST(NetworkLineName, DevicesAreNoneAndBadNamesSayTheForms) {
  // No device name or path is taken for a network line.
  // No device name or path is taken for a network line: a slash before the colon, a drive
  // letter, a DOS port name's colon with nothing after it.
  for (const char* device :
       {"ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0", "COM3", "COM3:", "/dev/pts/4", "tcp",
        "rfc2217", "/tmp/tcp:1:2", "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
        "C:\\ports\\board", "./tcp:box:2000", "cu.usbserial-A10KXYZ1"})
    EXPECT_FALSE(IsNetworkLineName(device)) << device;
  struct TCase {
    const char* Name;
    const char* Said;
  };
  const TCase cases[] = {
      {"tcp:box", "names no HOST:PORT"},
      {"rfc2217:", "names no HOST:PORT"},
      {"tcp::2000", "no host or address fit for one"},
      {"tcp:box:0", "no PORT from 1 to 65535"},
      {"tcp:box:65536", "no PORT from 1 to 65535"},
      {"tcp:box:20x0", "no PORT from 1 to 65535"},
      {"tcp:box:", "no PORT from 1 to 65535"},
      {"tcp-listen:::1:2000", "an IPv6 address without brackets"},
      {"tcp:[::1]2000", "no PORT after its bracketed address"},
      {"tcp:[box]:2000", "brackets around something that is no IPv6 address"},
      {"tcp:bo x:2000", "no host or address fit for one"},
      {"tcp:box\x1b[2J:2000", "no host or address fit for one"},
      // Names meant as network lines, which no device has: refused, never opened as
      // /dev/tcp-lisen:..., with the form meant where it is plain.
      {"tcp-lisen:127.0.0.1:2000", "is no network line (did you mean tcp-listen:?)"},
      {"tcplisten:2000", "is no network line (did you mean tcp-listen:?)"},
      {"TCP:host:1", "is no network line (the forms are written in lower case: tcp:)"},
      {"Tcp-Listen:2000", "is no network line (the forms are written in lower case: tcp-listen:)"},
      {"RFC2217:box:2000", "is no network line (the forms are written in lower case: rfc2217:)"},
      {"rfc2271:box:2000", "is no network line (did you mean rfc2217:?)"},
      {"telnet:box:2000", "'telnet:box:2000' is no network line: "},
      {"ab:1", "'ab:1' is no network line: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(IsNetworkLineName(c.Name));
    std::string reason;
    EXPECT_FALSE(ParseNetworkLine(c.Name, reason));
    EXPECT_NE(reason.find(c.Said), std::string::npos) << reason;
    EXPECT_NE(reason.find(NetworkLineForms), std::string::npos) << reason;
  }
  // The name is said with its control characters shown, never sent to a terminal as they are.
  std::string reason;
  ParseNetworkLine("tcp:box\x1b[2J:2000", reason);
  EXPECT_NE(reason.find("'tcp:box\\x1b[2J:2000'"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vorlane
