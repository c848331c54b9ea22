// Shows the real window with images loaded and a board talking to it over a pseudo-terminal, so
// that its lamps are lit, and saves a picture of the screen. For the README's screenshot; run it
// under a bare X server (tools/screenshot.sh) so the picture is the window alone.
//
//   window_showcase OUTPUT.png
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <future>

#include "board_client.h"
#include "dialogs.h"
#include "file_size_signal.h"
#include "main_form.h"
#include "pseudo_terminal.h"
#include "settings_store.h"
#include "test_support.h"

namespace {

// Chooses the next prepared path in the Open dialog; shows no box.
class TPresetDialogs final : public vorlane::IFormDialogs {
 public:
  QStringList Paths;
  std::optional<QString> OpenFile(QWidget*, const vorlane::TOpenRequest&) override {
    if (Paths.isEmpty())
      return std::nullopt;
    return Paths.takeFirst();
  }
  std::optional<vorlane::TSaveAnswer> SaveFile(QWidget*, const vorlane::TSaveRequest&) override {
    return std::nullopt;
  }
  bool Ask(QWidget*, const vorlane::TQuestion&) override { return false; }
  void ShowMessage(QWidget*, const vorlane::TMessage& message) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(message.Text));
  }
  bool ShowFolder(const QString&) override { return false; }
  void UpdateMessage(const vorlane::TMessage& message) override {
    std::fprintf(stderr, "box now: %s\n", qPrintable(message.Detail));
  }
};

template <typename F>
auto AsBoard(F exchange) {
  auto result = std::async(std::launch::async, std::move(exchange));
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    QTest::qWait(2);
  return result.get();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [MENU.png]\n", argv[0]);
    return 2;
  }
  vorlane::IgnoreFileSizeSignal();

  // Settings of its own: the pseudo-terminal as the saved port, the window at the screen's corner.
  QTemporaryDir config;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  vorlane::TPseudoTerminal pty;
  std::string error;
  if (!pty.Open(error)) {
    std::fprintf(stderr, "pseudo-terminal: %s\n", error.c_str());
    return 1;
  }
  // Saved by a link's name, as a by-id name or socat's link= gives: the window opens no saved
  // pseudo-terminal number.
  vorlane::test::TTempDir images;
  const std::filesystem::path link = images.Path() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::filesystem::create_symlink(pty.DevicePath(), link);
  if (QString reason;
      !vorlane::SaveSettings(QString::fromStdString(link.string()), 1, 0, 0, reason)) {
    std::fprintf(stderr, "cannot save the settings: %s\n", qPrintable(reason));
    return 1;
  }

  TPresetDialogs dialogs;
  dialogs.Paths
      << QString::fromStdString(images.SizedFile("cpm-system-disk.dsk", 77 * 4384).string())
      << QString::fromStdString(
             images.File("games-collection.dsk", vorlane::test::Pattern(77 * 4384)).string());

  // The server as the program has it, but for the port list: none of the machine's ports is
  // probed.
  vorlane::TServerParts parts;
  parts.Opener = vorlane::LineOpener();
  vorlane::TMainForm form(dialogs, std::move(parts));
  form.show();
  if (!QTest::qWaitForWindowExposed(&form))
    return 1;
  form.findChild<QPushButton*>("btnLoad0")->click();
  form.findChild<QPushButton*>("btnLoad1")->click();

  // The board looks at drive 0, then reads a track of drive 1 and stays there.
  vorlane::TBoardClient board(pty.Controller(), 5000);
  const bool served = AsBoard([&] {
    const vorlane::TStatResult stat = board.Stat(0, true, 12);
    const vorlane::TReadResult read = board.Read(1, 41, 4384);
    return stat.Error == vorlane::TBoardError::None && read.Error == vorlane::TBoardError::None;
  });
  if (!served) {
    std::fprintf(stderr, "the window did not answer the board\n");
    return 1;
  }
  QTest::qWait(300);

  const QPixmap shot = form.screen()->grabWindow(0);
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 2)
    return 0;

  // The second picture: drive 1 protected, and its own menu open over its panel, as a
  // right-click on the panel's empty room opens it.
  form.SetWriteProtect(1, true);
  QTest::qWait(100);
  const QWidget* panel = form.findChild<QWidget*>("bvlDisk1");
  form.ShowDriveMenu(1, panel->mapToGlobal(QPoint(230, 60)));
  QTest::qWait(300);
  if (!form.screen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
