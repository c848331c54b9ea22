// The calls that set the line up, recorded: a pseudo-terminal has no modem lines to show whether
// DTR and RTS were really held off.
#include "line_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

struct TRecordingPort {
  std::vector<std::string> Calls;
  // What the device says to the modem-line calls.
  bool HasModemLines = true;
  QSerialPort::SerialPortError LastError = QSerialPort::NoError;

  bool setBaudRate(qint32 baud) { return Note("baud " + std::to_string(baud)); }
  bool setDataBits(QSerialPort::DataBits bits) { return Note("data " + std::to_string(bits)); }
  bool setParity(QSerialPort::Parity parity) { return Note("parity " + std::to_string(parity)); }
  bool setStopBits(QSerialPort::StopBits bits) { return Note("stop " + std::to_string(bits)); }
  bool setFlowControl(QSerialPort::FlowControl flow) {
    return Note("flow " + std::to_string(flow));
  }
  bool setDataTerminalReady(bool on) { return Line("DTR", on); }
  bool setRequestToSend(bool on) { return Line("RTS", on); }
  QSerialPort::SerialPortError error() const { return LastError; }

  bool Note(const std::string& call) {
    Calls.push_back(call);
    return true;
  }
  bool Line(const char* name, bool on) {
    Calls.push_back(std::string(name) + (on ? " on" : " off"));
    if (!HasModemLines)
      LastError = QSerialPort::UnsupportedOperationError;
    return HasModemLines;
  }
};

TEST(LineSetup, EightNoneOneWithoutFlowControlAndBothModemLinesHeldOff) {
  for (bool modemLines : {true, false}) {
    TRecordingPort port;
    port.HasModemLines = modemLines;
    EXPECT_TRUE(SetUpLine(port, 460800)) << "modem lines: " << modemLines;
    EXPECT_EQ(port.Calls, (std::vector<std::string>{"baud 460800", "data 8", "parity 0", "stop 1",
                                                    "flow 0", "DTR off", "RTS off"}))
        << "modem lines: " << modemLines;
  }
}

}  // namespace
}  // namespace vorlane
