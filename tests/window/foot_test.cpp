// What a new user met: the foot's last line cut off at the window's bottom, and the narrow port
// box showing a few letters out of a long name. The foot shows whole lines only and the box the
// name's end, with the whole of each a tooltip away.
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "port_box.h"
#include "status_line.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using Foot = WindowTest;

// The pointer rests on the control until the window system shows its tooltip; its text then.
QString TooltipOf(QWidget* control) {
  QWindow* window = control->window()->windowHandle();
  QTest::mouseMove(window, control->mapTo(control->window(), control->rect().center()));
  if (!WaitFor([] { return QToolTip::isVisible(); }, std::chrono::seconds(5)))
    return {};
  const QString text = QToolTip::text();
  QTest::mouseMove(window, QPoint(5, 5));
  QToolTip::hideText();
  WaitFor([] { return !QToolTip::isVisible(); }, std::chrono::seconds(5));
  return text;
}

QString Letters(const QString& text) {
  QString letters;
  for (const QChar c : text)
    if (!c.isSpace())
      letters += c;
  return letters;
}

// More to say than the foot has lines for: a long port name awaited, and three images the board
// cannot have whole. No line is drawn in part; the last one drawn says there is more, the tooltip
// has all of it.
TEST_F(Foot, TheFootShowsWholeLinesAndTheRestInItsTooltip) {
  const QString longName =
      Q(Images.Path() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
  struct Case {
    const char* what;
    QString port;
    std::vector<std::int64_t> sizes;  // drives 1 on
    bool all;                         // all of it fits
  };
  const Case cases[] = {
      {"a short name and one note", "COM7", {1000}, true},
      {"a long name and three notes", longName, {1000, 20000000, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshConfigRoot();
    StoreSettings(c.port, 0, 200, 200);
    TMainForm& form = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* foot = Find<TStatusLine>("lblStatus");
    const QFontMetrics metrics(foot->font());
    for (std::size_t at = 0; at < c.sizes.size(); ++at)
      Load(static_cast<int>(at) + 1,
           Images.SizedFile("size" + std::to_string(at) + ".dsk", c.sizes[at]));
    const QStringList lines = foot->ShownLines();
    ASSERT_FALSE(lines.isEmpty());
    // Inside the window, every line whole.
    EXPECT_LE(foot->mapTo(&form, QPoint(0, foot->height())).y(), form.height());
    EXPECT_LE(lines.size() * metrics.lineSpacing(), foot->height());
    for (const QString& line : lines)
      EXPECT_LE(metrics.horizontalAdvance(line), foot->width()) << line.toStdString();
    EXPECT_TRUE(Letters(lines.join(' ')).startsWith(Letters(c.port)))
        << "the port's whole name first: " << lines.join('|').toStdString();
    EXPECT_EQ(lines.last().endsWith(u'\u2026'), !c.all) << lines.last().toStdString();
    if (c.all)
      EXPECT_EQ(Letters(lines.join(' ')), Letters(StatusText()));
    EXPECT_EQ(TooltipOf(foot), StatusText());
    EXPECT_TRUE(
        StatusText().contains("Disk 1: 1,000 bytes is not a whole number of 4,384-byte "
                              "tracks: the last part of a track is not served."));
    // What is drawn: nothing below the last whole line.
    const QImage drawn = foot->grab().toImage();
    const QColor ground = drawn.pixelColor(drawn.width() - 1, drawn.height() - 1);
    for (int y = lines.size() * metrics.lineSpacing(); y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        ASSERT_EQ(drawn.pixelColor(x, y), ground) << "a line drawn in part at " << x << "," << y;
    Form.reset();
  }
}

// The narrow box shows the end of a long name, where ports differ, until the operator clicks or
// types into it; the whole name is in its tooltip and in the foot.
TEST_F(Foot, ThePortBoxShowsTheEndOfALongName) {
  std::string reason;
  ASSERT_TRUE(Pty.Open(reason)) << reason;
  const std::filesystem::path folder = Images.Path() / "a-runner-of-the-project";
  std::filesystem::create_directory(folder);
  const std::filesystem::path link = folder / "ttyA";
  std::filesystem::create_symlink(Pty.DevicePath(), link);
  StoreSettings(Q(link), 0, 200, 200);
  TMainForm& form = Open();
  ASSERT_TRUE(PortOpen(form));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* ports = Find<TPortBox>("ComPorts");
  const QString shown = QStringLiteral("\u2026/ttyA");

  // The window starts with the focus in the box; having it is not yet editing.
  EXPECT_EQ(ports->currentText(), Q(link));
  EXPECT_EQ(ports->Shown(), shown);
  EXPECT_EQ(TooltipOf(ports), Q(link));
  EXPECT_TRUE(StatusText().startsWith(Q(link) + " at 403200 bps: open."));
  const QImage ended = ports->grab().toImage();

  ClickAt(ports->lineEdit());
  EXPECT_EQ(ports->Shown(), Q(link)) << "the whole name, to edit";
  EXPECT_NE(ports->grab().toImage(), ended);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Tab);
  ASSERT_TRUE(WaitFor([&] { return !ports->lineEdit()->hasFocus(); }));
  EXPECT_EQ(ports->Shown(), shown);

  // A name typed in: shown whole while typed, its end once Enter has chosen it.
  const QString line = QStringLiteral("tcp-listen:127.0.0.1:%1").arg(FreeLoopbackPort());
  ClickAt(ports->lineEdit());
  ports->lineEdit()->selectAll();
  QTest::keyClicks(ports->lineEdit(), line);
  EXPECT_EQ(ports->Shown(), line);
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(ports->Shown().startsWith(u'\u2026')) << ports->Shown().toStdString();
  EXPECT_TRUE(line.endsWith(ports->Shown().mid(1)));
  EXPECT_EQ(TooltipOf(ports), line);
  EXPECT_TRUE(StatusText().startsWith(line)) << StatusText().toStdString();
}

}  // namespace
}  // namespace vorlane::test
