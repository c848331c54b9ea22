// Not a test: measures how long the window's event loop ever goes without turning while a board
// trickles a track write's block in over a few seconds, and prints the figures. A desktop greys
// out a window that does not answer for a few seconds; an operator notices far less.
//
//   window_stall_bench [SECONDS]    (default 3; QT_QPA_PLATFORM=offscreen runs it without a
//   display)
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "board_client.h"
#include "dialogs.h"
#include "file_size_signal.h"
#include "main_form.h"
#include "pseudo_terminal.h"
#include "settings_store.h"
#include "test_support.h"

namespace {

class TPresetDialogs final : public vorlane::IFormDialogs {
 public:
  QString Path;
  std::optional<QString> OpenFile(QWidget*, const vorlane::TOpenRequest&) override { return Path; }
  // The bench makes no blank image, asks nothing and shows no folder.
  std::optional<vorlane::TSaveAnswer> SaveFile(QWidget*, const vorlane::TSaveRequest&) override {
    return std::nullopt;
  }
  bool Ask(QWidget*, const vorlane::TQuestion&) override { return false; }
  bool ShowFolder(const QString&) override { return false; }
  void ShowMessage(QWidget*, const vorlane::TMessage& message) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(message.Text));
  }
  void UpdateMessage(const vorlane::TMessage& message) override {
    std::fprintf(stderr, "box now: %s\n", qPrintable(message.Detail));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  vorlane::IgnoreFileSizeSignal();

  QTemporaryDir config;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  vorlane::TPseudoTerminal pty;
  // Saved by a link's name: the window opens no saved pseudo-terminal number.
  vorlane::test::TTempDir images;
  const std::filesystem::path link = images.Path() / "board-port";
  std::error_code linkError;
  std::string reason;
  QString saveReason;
  if (!pty.Open(reason) ||
      (std::filesystem::create_symlink(pty.DevicePath(), link, linkError), linkError) ||
      !vorlane::SaveSettings(QString::fromStdString(link.string()), 1, 0, 0, saveReason)) {
    std::fprintf(stderr, "cannot set up the line\n");
    return 1;
  }
  TPresetDialogs dialogs;
  dialogs.Path =
      QString::fromStdString(images.File("slow.dsk", vorlane::test::Pattern(337568)).string());
  // The server as the program has it, but for the port list: none of the machine's ports is
  // probed.
  vorlane::TServerParts parts;
  parts.Opener = vorlane::LineOpener();
  vorlane::TMainForm form(dialogs, std::move(parts));
  form.show();
  form.findChild<QPushButton*>("btnLoad0")->click();
  // A line just opened is listened to once it has been quiet for a tick.
  QElapsedTimer settling;
  settling.start();
  while (form.Server().NeedsTick() && settling.elapsed() < 5000)
    application.processEvents(QEventLoop::AllEvents, 5);

  // The loop's pulse: a timer as fast as it goes; the longest gap between two of its turns is
  // the longest the window sat still.
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), longest = 0;
  QTimer pulse;
  pulse.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });

  vorlane::TBoardClient board(pty.Controller(), 10000);
  const auto track = vorlane::test::Pattern(vorlane::MaxTrackLen, 7);
  const auto block = vorlane::test::Block(track);
  const int pieces = 60;
  auto sender = std::async(std::launch::async, [&] {
    if (!board.SendFrame(vorlane::CmdWrite, vorlane::DriveTrack(0, 3), vorlane::MaxTrackLen))
      return -1;
    const auto accept = board.ReceiveFrame(5000, nullptr);
    if (!accept || accept->Param1 != vorlane::wsOK)
      return -1;
    const std::size_t piece = (block.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < block.size(); at += piece) {
      board.Send(std::span(block.data() + at, std::min(piece, block.size() - at)));
      std::this_thread::sleep_for(
          std::chrono::microseconds(static_cast<long long>(seconds * 1e6 / pieces)));
    }
    const auto status = board.ReceiveFrame(5000, nullptr);
    return status ? static_cast<int>(status->Param1) : -1;
  });
  const qint64 start = clock.nsecsElapsed();
  last = start;
  pulse.start(1);
  while (sender.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    application.processEvents(QEventLoop::AllEvents, 5);
  pulse.stop();
  const int status = sender.get();
  std::printf("block of %zu bytes in %d pieces over %.1f s: WSTA status %d\n", block.size(), pieces,
              seconds, status);
  std::printf("window event loop: longest stall %.1f ms over %.1f s\n", longest / 1e6,
              (clock.nsecsElapsed() - start) / 1e9);
  return status == vorlane::wsOK ? 0 : 1;
}
