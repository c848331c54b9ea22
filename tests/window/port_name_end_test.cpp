// What the narrow port box shows of a long name: its end, from a separator where one falls within
// the room, marked as an end; measured here one unit a character, and once in the box's own face.
#include "port_box.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "qstring_print.h"

namespace vorlane::test {
namespace {

int Characters(const QString& text) {
  return static_cast<int>(text.toUcs4().size());
}

TEST(PortNameEnd, ShowsTheEndThatTellsPortsApart) {
  const QString mark(u'\u2026');
  struct Case {
    const char* what;
    QString name;
    int room;
    QString shown;
  };
  const Case cases[] = {
      {"fits", "COM3", 8, "COM3"},
      {"fits exactly", "/dev/tty", 8, "/dev/tty"},
      {"a path", "/tmp/runner/ttyA", 8, mark + "/ttyA"},
      {"a path with room for more", "/dev/serial/ttyUSB1", 12, mark + "/ttyUSB1"},
      {"a network line", "tcp-listen:127.0.0.1:12001", 8, mark + ":12001"},
      {"a network line with room for more", "tcp:192.168.1.20:4001", 14, mark + ":4001"},
      {"no separator within the end", "/dev/serial/by-id/usb-FTDI_A1B2-if00-port0", 10,
       mark + "f00-port0"},
      {"a separator last", "tcp:board:", 4, mark + ":"},
      {"no room for any of it", "/dev/ttyS0", 1, mark},
      {"empty", "", 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = PortNameEnd(c.name, c.room, Characters);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(Characters(shown), std::max(c.room, 1));
    EXPECT_TRUE(c.name.endsWith(QStringView(shown).mid(shown.startsWith(mark) ? 1 : 0)));
  }
}

TEST(PortNameEnd, NeverCutsACharacterInTwo) {
  // A character outside the Basic Multilingual Plane is two UTF-16 units.
  const QString clef = QString::fromUcs4(U"\U0001D11E");
  const QString name = "/dev/x" + clef + "yz";
  // Room for the mark and three characters: the clef and "yz".
  EXPECT_EQ(PortNameEnd(name, 4, Characters), QString(u'\u2026') + clef + "yz");
  // Room for two: "yz", not half of the clef.
  EXPECT_EQ(PortNameEnd(name, 3, Characters), QString(u'\u2026') + "yz");
}

TEST(PortNameEnd, FitsTheRoomInTheBoxsFace) {
  QFont face(QStringLiteral("MS Sans Serif"));
  face.setPixelSize(11);
  const QFontMetrics metrics(face);
  auto width = [&metrics](const QString& text) { return metrics.horizontalAdvance(text); };
  const QString name = QStringLiteral("/dev/serial/by-id/usb-Vorlane_board_0042-if00-port0");
  for (const int room : {20, 40, 60, 200, 1000}) {
    SCOPED_TRACE(room);
    const QString shown = PortNameEnd(name, room, width);
    EXPECT_LE(width(shown), std::max(room, width(QString(u'\u2026'))));
    if (width(name) <= room)
      EXPECT_EQ(shown, name);
    else
      EXPECT_TRUE(shown.startsWith(u'\u2026')) << shown.toStdString();
  }
}

}  // namespace
}  // namespace vorlane::test
