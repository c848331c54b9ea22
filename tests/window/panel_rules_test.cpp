// The panel's rules that need no window: how a path is shortened for the file box, and what
// the panel shows for what its drive holds and what is on its way in.
#include <gtest/gtest.h>

#include "drive_panel.h"
#include "panel_view.h"
#include "qstring_print.h"

namespace vorlane::test {
namespace {

TEST(ShortenFileName, KeepsUpTo78CharactersAndCutsTheMiddleOfLonger) {
  QString p78, p79;
  for (int i = 0; i < 79; ++i)
    p79 += QChar(u'A' + i % 26);
  p78 = p79.left(78);
  struct Case {
    const char* what;
    QString path;
    QString shown;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "/img/a.dsk", "/img/a.dsk"},
      {"78 characters", p78, p78},
      // Characters 1 to 36, "...", then characters 44 to 79.
      {"79 characters", p79, p79.mid(0, 36) + "..." + p79.mid(43, 36)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TDrivePanel::ShortenFileName(c.path), c.shown);
  }
  EXPECT_EQ(TDrivePanel::ShortenFileName(p79).size(), 75);
}

TEST(ShortenFileName, CountsCharactersNotUtf16Units) {
  // 79 characters, one of them outside the Basic Multilingual Plane and so two UTF-16 units,
  // standing right at the first cut.
  const QString clef = QString::fromUcs4(U"\U0001D11E");
  const QString path = QString(35, u'a') + clef + QString(43, u'b');
  ASSERT_EQ(path.toUcs4().size(), 79);
  EXPECT_EQ(TDrivePanel::ShortenFileName(path),
            QString(35, u'a') + clef + "..." + QString(36, u'b'));
  // 78 characters in 79 UTF-16 units stay whole.
  const QString whole = QString(35, u'a') + clef + QString(42, u'b');
  EXPECT_EQ(TDrivePanel::ShortenFileName(whole), whole);
}

// Each state of the drive as the panel shows it: what is served decides the path and the lock
// while a change waits; only an empty drive shows what is on its way in.
TEST(PanelView, ShowsWhatTheDriveServesAndWhatIsOnItsWayIn) {
  const TMountedImage a{"/img/a.dsk", std::nullopt, false, TMountOrigin::Window, {1, 2}};
  TMountedImage aProtected = a;
  aProtected.WriteProtected = true;
  const TMountedImage b{"/img/b.dsk", std::nullopt, true, TMountOrigin::Page, {1, 3}};
  struct Case {
    const char* what;
    std::optional<TMountedImage> held;
    bool changing;
    std::optional<TMountedImage> next;
    bool nextProtect;
    TPanelView shown;
  };
  const Case cases[] = {
      {"empty", std::nullopt, false, std::nullopt, false, {"", true, false, false}},
      {"empty, its next image protected",
       std::nullopt,
       false,
       std::nullopt,
       true,
       {"", true, false, true}},
      {"loaded", a, false, a, true, {"/img/a.dsk", false, true, false}},
      {"loaded protected", aProtected, false, aProtected, false, {"/img/a.dsk", false, true, true}},
      {"its protection to change", a, true, aProtected, false, {"/img/a.dsk", false, false, false}},
      {"its protection to come off",
       aProtected,
       true,
       a,
       false,
       {"/img/a.dsk", false, false, true}},
      {"to be emptied", a, true, std::nullopt, true, {"/img/a.dsk", false, false, false}},
      {"an image on its way in", std::nullopt, true, b, false, {"/img/b.dsk", false, false, true}},
      {"an image in and out again",
       std::nullopt,
       true,
       std::nullopt,
       true,
       {"", false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TPanelView view = PanelView(c.held, c.changing, c.next, c.nextProtect);
    EXPECT_EQ(view.File, c.shown.File);
    EXPECT_EQ(view.LoadEnabled, c.shown.LoadEnabled);
    EXPECT_EQ(view.UnloadEnabled, c.shown.UnloadEnabled);
    EXPECT_EQ(view.WriteProtected, c.shown.WriteProtected);
  }
}

}  // namespace
}  // namespace vorlane::test
