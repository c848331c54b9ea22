// port = auto: the one adapter udev lists under /dev/serial/by-id/, or why there is none to
// serve. A folder of the test's own stands for udev's, with pseudo-terminals for adapters.
#include "auto_port.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core_support.h"
#include "pseudo_terminal.h"
#include "usb_adapters.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

TEST(AutoPort, TheAdaptersAreTheLinksThatLeadToADevice) {
  test::TTempDir dir;
  const fs::path byId = dir.Path() / "by-id";
  EXPECT_TRUE(UsbSerialAdapters(byId.string()).empty()) << "no folder: none plugged in";
  fs::create_directory(byId);
  EXPECT_TRUE(UsbSerialAdapters(byId.string()).empty());
  TPseudoTerminal first, second;
  std::string reason;
  ASSERT_TRUE(first.Open(reason)) << reason;
  ASSERT_TRUE(second.Open(reason)) << reason;
  fs::create_symlink(second.DevicePath(), byId / "usb-FTDI_FT232R_USB_UART_B2-if00-port0");
  fs::create_symlink(first.DevicePath(), byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  // Left behind by a device already gone, and a file that is no device: neither is an adapter.
  fs::create_symlink(dir.Path() / "gone", byId / "usb-Prolific_gone-if00-port0");
  std::ofstream(byId / "notes.txt") << "x";
  const std::vector<std::string> expected = {
      (byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port0").string(),
      (byId / "usb-FTDI_FT232R_USB_UART_B2-if00-port0").string()};
  EXPECT_EQ(UsbSerialAdapters(byId.string()), expected);
}

TEST(AutoPort, OneAdapterIsChosenNoneIsAwaitedSeveralAreNamed) {
  const struct {
    std::vector<std::string> Adapters;
    bool Chosen;
    TPortProblem Problem;
    std::vector<std::string> Said;
  } cases[] = {
      {{"/dev/serial/by-id/usb-FTDI_A1-if00-port0"}, true, TPortProblem::Other, {}},
      {{},
       false,
       TPortProblem::NotFound,
       {"no USB serial adapter is plugged in", "/dev/serial/by-id/"}},
      {{"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/serial/by-id/usb-1a86_CH340-if00-port0"},
       false,
       TPortProblem::Other,
       {"2 are plugged in", "usb-FTDI_A1-if00-port0, /dev/serial/by-id/usb-1a86_CH340-if00-port0",
        "name the board's as the port"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Adapters.size());
    std::string device = "untouched";
    TPortFailure failure;
    EXPECT_EQ(ChooseAutoPort(c.Adapters, device, failure), c.Chosen);
    if (c.Chosen) {
      EXPECT_EQ(device, c.Adapters.front());
      EXPECT_TRUE(failure.Reason.empty());
      continue;
    }
    EXPECT_EQ(device, "untouched");
    EXPECT_EQ(failure.Problem, c.Problem);
    for (const std::string& part : c.Said)
      EXPECT_NE(failure.Reason.find(part), std::string::npos) << failure.Reason;
  }
}

}  // namespace
}  // namespace vorlane
