// The window, the headless server's status lines and the web page read one model of what the
// board did: the same exchanges light the same lamps in all three, an empty drive in none.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "drive_lines.h"
#include "lamp.h"
#include "web_api.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

using OneModel = WindowTest;

struct TLit {
  int Enabled = -1;  // the drive whose Disk Enable lamp is lit, of 0 to 3
  int Head = -1;     // the drive whose Head Load lamp is lit
  bool operator==(const TLit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TLit& lit) {
  return out << "enable " << lit.Enabled << ", head " << lit.Head;
}

TEST_F(OneModel, TheSameExchangesLightTheSameLampsInTheWindowTheStatusLinesAndThePage) {
  TMainForm& form = OpenWithBoard();
  Load(0, Images.SizedFile("zero.dsk", 77 * 4384));
  Load(1, Images.SizedFile("one.dsk", 77 * 4384));
  TWebApi page(
      TWebContext{.Server = form.Server(), .Mounts = form.DriveMounts(), .Line = form.Line()}, {});

  auto window = [&] {
    const std::vector<QColor> lamps = Lamps();
    TLit lit;
    for (int d = 0; d < TMainForm::PanelCount; ++d) {
      if (lamps[d] == TLamp::On())
        lit.Enabled = d;
      if (lamps[4 + d] == TLamp::On())
        lit.Head = d;
    }
    return lit;
  };
  auto lines = [&] {
    TLit lit;
    for (const std::string& line : DriveLines(form.Server(), form.DriveMounts())) {
      const int drive = std::stoi(line.substr(8, 2));
      if (line[0] == '*')
        lit.Enabled = drive;
      if (line.find("head loaded") != std::string::npos)
        lit.Head = drive;
    }
    return lit;
  };
  auto web = [&] {
    TLit lit;
    const QJsonArray drives = QJsonDocument::fromJson(page.StatusJson())["drives"].toArray();
    for (int d = 0; d < TMainForm::PanelCount; ++d) {
      if (drives[d]["enabled"].toBool())
        lit.Enabled = d;
      if (drives[d]["headLoaded"].toBool())
        lit.Head = d;
    }
    return lit;
  };

  struct Step {
    const char* what;
    int drive;
    bool headLoaded;
    TLit lit;  // as the window has always shown it
  };
  const Step steps[] = {
      {"drive 0, head loaded", 0, true, {0, 0}},
      {"drive 1, head unloaded", 1, false, {1, -1}},
      {"drive 2, which is empty", 2, true, {-1, -1}},
      {"a drive beyond the sixteen", 20, true, {-1, -1}},
      {"drive 1 again, head loaded", 1, true, {1, 1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(BoardStat(step.drive, step.headLoaded, 9), 0x0003u);
    EXPECT_EQ(window(), step.lit);
    EXPECT_EQ(lines(), step.lit);
    EXPECT_EQ(web(), step.lit);
  }
  // Emptied, a drive shows nothing of the board's last visit anywhere.
  Unload(1);
  EXPECT_EQ(window(), TLit{});
  EXPECT_EQ(lines(), TLit{});
  EXPECT_EQ(web(), TLit{});
  EXPECT_TRUE(QJsonDocument::fromJson(page.StatusJson())["drives"][1]["track"].isNull());
}

}  // namespace
}  // namespace vorlane::test
