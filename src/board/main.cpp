// vorlane-board: plays the board's side of the line, to check a cable, an adapter or a server,
// and to measure one.
#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "board_client.h"
#include "board_commands.h"
#include "board_options.h"
#include "board_port.h"
#include "file_size_signal.h"
#include "network_line_name.h"
#include "port_list.h"
#include "port_path.h"

using namespace vorlane;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  IgnoreFileSizeSignal();

  TBoardOptions options;
  QString message;
  if (const auto status =
          FinishCommandLine(QStringLiteral("vorlane-board"),
                            ParseBoardOptions(app.arguments(), options, message), message))
    return *status;

  TBoardPort port;
  std::string openError;
  const std::string name = QFile::encodeName(options.Port).toStdString();
  const bool network = IsNetworkLineName(name);
  if (network) {
    // A server that closes the connection is said as a failed line, not by a signal that ends
    // this program without a word.
    ::signal(SIGPIPE, SIG_IGN);
    // The board's end of a network line connects to the server's listening port.
    const std::optional<TNetworkLine> line = ParseNetworkLine(name, openError);
    if (line && line->Kind != TNetworkLineKind::Raw)
      openError =
          "the board's side connects to a server's tcp-listen: port: give it as tcp:" +
          (line->Host.find(':') != std::string::npos ? "[" + line->Host + "]" : line->Host) + ":" +
          std::to_string(line->Port);
    else if (line && port.Connect(line->Host, line->Port, options.TimeoutMs, openError))
      openError.clear();
    if (!openError.empty()) {
      std::fprintf(stderr, "vorlane-board: %s\n", openError.c_str());
      return ExitFailed;
    }
  } else {
    // Waits a moment for a port that is held, as an emulator does: a server's virtual port
    // stays locked until the server has taken the close of the program before, which a command
    // run right after another (a restore after a stat) would otherwise meet as an error.
    const std::string path = PortDevicePath(name);
    if (!port.OpenWaiting(path, options.Speed, openError)) {
      std::fprintf(stderr, "vorlane-board: %s\n", openError.c_str());
      // A name mistyped, or an adapter not plugged in: the names that would have done.
      if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        std::fprintf(stderr, "%s\n", PortsPresentAdvice(SerialPortsPresent()).c_str());
      return ExitFailed;
    }
  }
  TBoardClient client(port.Fd(), options.TimeoutMs);
  TBoardSession session{client,    options.TimeoutMs, std::cout,
                        std::cerr, STDERR_FILENO,     static_cast<unsigned>(options.Speed)};
  const int status = options.Run(session);
  std::cout.flush();
  if (network && status == ExitFailed && client.BytesReceived() == 0 && port.PeerClosed())
    // Turned away by a listening line before any answer: what a user can do something about.
    std::fprintf(stderr,
                 "vorlane-board: the server closed the connection at once, without an answer: "
                 "another program may hold the line (a tcp-listen: line serves one client at a "
                 "time), or the server serves the programs of its own user alone\n");
  return status;
}
