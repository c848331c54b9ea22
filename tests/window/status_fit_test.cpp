// The foot's text fitted to the whole lines it has room for, in the face it is drawn in: never a
// line wider than the room nor more lines than fit; what does not fit ends the last line in "…".
#include "status_line.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "qstring_print.h"

namespace vorlane::test {
namespace {

QFont FootFace() {
  QFont face(QStringLiteral("MS Sans Serif"));
  face.setPixelSize(11);
  return face;
}

// The text's characters but its spaces and line breaks: what reads the same wherever the lines
// broke, inside a word too.
QString Letters(const QString& text) {
  QString letters;
  for (const QChar c : text)
    if (!c.isSpace())
      letters += c;
  return letters;
}

const QString PortLine =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0 at 460800 bps: open.");
const QString SizeNote = QStringLiteral(
    "Disk 3: 1,000 bytes is not a whole number of 4,384-byte tracks: the last part of a track "
    "is not served.");

TEST(StatusLineFit, FitsTheTextToItsWholeLines) {
  const QFont face = FootFace();
  const QFontMetrics metrics(face);
  const int width = 320;
  struct Case {
    const char* what;
    QString text;
    int lines;
    bool whole;  // all of it shown
  };
  const Case cases[] = {
      {"one short line", "COM1 at 403200 bps: open.", 3, true},
      {"a port line and a note with room", PortLine + "\n" + SizeNote, 6, true},
      {"a port line and a note on three lines", PortLine + "\n" + SizeNote, 3, false},
      {"short paragraphs run together on the last line", "COM1: open.\nA.\nB.\nC.", 3, true},
      {"four notes on three lines", PortLine + "\n" + SizeNote + "\n" + SizeNote + "\n" + SizeNote,
       3, false},
      {"a name with no space to break at",
       "/dev/serial/by-id/" + QString(200, u'x') + " at 9600 bps: open.", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList lines = TStatusLine::Fitted(c.text, face, width, c.lines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), c.lines);
    for (const QString& line : lines)
      EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    if (c.whole) {
      EXPECT_EQ(Letters(lines.join(u' ')), Letters(c.text));
      EXPECT_FALSE(lines.last().endsWith(u'\u2026'));
    } else {
      EXPECT_EQ(lines.size(), c.lines);
      EXPECT_TRUE(lines.last().endsWith(u'\u2026')) << lines.last().toStdString();
      // What is shown is the text's beginning, as it reads.
      const QString shown = Letters(lines.join(u' ')).chopped(1);
      EXPECT_TRUE(Letters(c.text).startsWith(shown)) << shown.toStdString();
    }
  }
}

// The port's line comes first and is shown whole where it fits its lines, whatever follows.
TEST(StatusLineFit, ThePortsLineIsShownWholeBeforeTheNotes) {
  const QFont face = FootFace();
  const QStringList lines =
      TStatusLine::Fitted(PortLine + "\n" + SizeNote + "\n" + SizeNote, face, 320, 3);
  ASSERT_EQ(lines.size(), 3);
  const QStringList portAlone = TStatusLine::Fitted(PortLine, face, 320, 3);
  ASSERT_LT(portAlone.size(), 3);
  for (int at = 0; at < portAlone.size(); ++at)
    EXPECT_EQ(lines[at], portAlone[at]);
  EXPECT_TRUE(lines[portAlone.size()].startsWith("Disk 3:"));
}

TEST(StatusLineFit, NoRoomShowsNothing) {
  EXPECT_TRUE(TStatusLine::Fitted(PortLine, FootFace(), 320, 0).isEmpty());
  EXPECT_TRUE(TStatusLine::Fitted(PortLine, FootFace(), 0, 3).isEmpty());
  EXPECT_TRUE(TStatusLine::Fitted({}, FootFace(), 320, 3).isEmpty());
}

}  // namespace
}  // namespace vorlane::test
