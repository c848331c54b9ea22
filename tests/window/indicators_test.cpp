// The lamps, track boxes and gauges as the board's status polls and reads move them, through the
// server's activity model that every front end reads.
#include <QImage>
#include <QLineEdit>

#include <array>

#include "gauge.h"
#include "lamp.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using Indicators = WindowTest;

struct TPanels {
  std::array<const char*, 4> Track;
  std::array<int, 4> Gauge;
};

// What the panels show after the board last addressed drive 0 at track 9 with its head loaded.
constexpr TPanels Before{{" 9", "", "", ""}, {9, 0, 0, 0}};

TEST_F(Indicators, EachReportSetsAllLampsAndOnlyTheAddressedPanel) {
  struct Case {
    const char* what;
    int drive;
    bool headLoaded;
    int track;
    int enableLit;  // drive whose Disk Enable lamp is red, -1 for none
    int headLit;    // drive whose Head Load lamp is red, -1 for none
    TPanels after;
  };
  const Case cases[] = {
      {"mounted drive, head unloaded", 1, false, 5, 1, -1, {{" 9", " 5", "", ""}, {9, 5, 0, 0}}},
      {"head loaded", 1, true, 5, 1, 1, {{" 9", " 5", "", ""}, {9, 5, 0, 0}}},
      {"two digits, no space", 1, true, 12, 1, 1, {{" 9", "12", "", ""}, {9, 12, 0, 0}}},
      {"track 0", 3, true, 0, 3, 3, {{" 9", "", "", " 0"}, {9, 0, 0, 0}}},
      {"three digits", 3, true, 140, 3, 3, {{" 9", "", "", "140"}, {9, 0, 0, 140}}},
      {"same drive again", 0, false, 7, 0, -1, {{" 7", "", "", ""}, {7, 0, 0, 0}}},
      {"track past the maximum shows full",
       0,
       true,
       100,
       0,
       0,
       {{"100", "", "", ""}, {76, 0, 0, 0}}},
      {"past a small image's maximum", 1, true, 40, 1, 1, {{" 9", "40", "", ""}, {9, 34, 0, 0}}},
      {"panel without an image", 2, true, 40, -1, -1, Before},
      {"mounted drive without a panel", 5, true, 3, -1, -1, Before},
      {"drive above 15", 20, true, 3, -1, -1, Before},
      {"drive 16 is not drive 0", 16, true, 3, -1, -1, Before},
      {"highest drive number of a status poll", 255, true, 3, -1, -1, Before},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same port each time, saved by the first window.
    TMainForm& form = first ? OpenWithBoard() : Open();
    first = false;
    Load(0, Images.SizedFile("zero.dsk", 200000));
    Load(1, Images.SizedFile("one.dsk", 199999));
    Load(3, Images.SizedFile("three.dsk", 500000));
    // A drive no panel shows, which only a tool reaching past the panels can fill.
    std::string reason;
    form.DriveMounts().Change(5,
                              TImageFile::Open(Images.SizedFile("five.dsk", 1000).string(), reason),
                              {"five.dsk", std::nullopt, false, TMountOrigin::Window, {}});
    ASSERT_TRUE(form.DriveTable().IsMounted(5)) << reason;
    ASSERT_EQ(BoardStat(0, true, 9), 0x002Bu);

    ASSERT_EQ(BoardStat(c.drive, c.headLoaded, c.track), 0x002Bu);

    std::vector<QColor> lamps(8, TLamp::Off());
    if (c.enableLit >= 0)
      lamps[c.enableLit] = TLamp::On();
    if (c.headLit >= 0)
      lamps[4 + c.headLit] = TLamp::On();
    EXPECT_EQ(Lamps(), lamps);
    const std::array<int, 4> maxima{76, 34, 76, 2047};
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(d);
      EXPECT_EQ(Find<QLineEdit>("txtTrack", d)->text(), QString::fromLatin1(c.after.Track[d]));
      EXPECT_EQ(Find<TGauge>("trkGraph", d)->Value(), c.after.Gauge[d]);
      EXPECT_EQ(Find<TGauge>("trkGraph", d)->Maximum(), maxima[d]);
    }
    Form.reset();
  }
}

// What the operator actually sees: the painted pixels, not the widgets' state.
TEST_F(Indicators, LampsAndGaugeAreDrawnInTheirColours) {
  TMainForm& form = OpenWithBoard();
  Load(1, Images.SizedFile("one.dsk", 200000));  // gauge maximum 76
  ASSERT_EQ(BoardStat(1, false, 38), 0x0002u);   // half way, head unloaded

  const QImage window = form.grab().toImage();
  auto pixel = [&](const char* prefix, int drive, QPoint at) {
    const QWidget* widget = Find<QWidget>(prefix, drive);
    return window.pixelColor(widget->mapTo(&form, at));
  };
  const QColor red(255, 0, 0), grey(128, 128, 128), lime(0, 255, 0), white(255, 255, 255);
  EXPECT_EQ(pixel("ledEnable", 1, {10, 8}), red);
  EXPECT_EQ(pixel("ledHead", 1, {10, 8}), grey);
  EXPECT_EQ(pixel("ledEnable", 0, {10, 8}), grey);
  // 38 of 76 fills the left half of the 261 pixels.
  EXPECT_EQ(pixel("trkGraph", 1, {0, 6}), lime);
  EXPECT_EQ(pixel("trkGraph", 1, {129, 6}), lime);
  EXPECT_EQ(pixel("trkGraph", 1, {131, 6}), white);
  EXPECT_EQ(pixel("trkGraph", 1, {260, 11}), white);
  EXPECT_EQ(pixel("trkGraph", 0, {0, 0}), white);
  // The lamp's corners show the window's black, not a box around the circle.
  EXPECT_EQ(pixel("ledEnable", 1, {0, 0}), QColor(Qt::black));

  ASSERT_EQ(BoardStat(1, true, 500), 0x0002u);
  const QImage full = form.grab().toImage();
  const QWidget* gauge = Find<QWidget>("trkGraph", 1);
  EXPECT_EQ(full.pixelColor(gauge->mapTo(&form, QPoint(260, 11))), lime);
}

}  // namespace
}  // namespace vorlane::test
