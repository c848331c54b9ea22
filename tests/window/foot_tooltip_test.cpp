// The foot's tooltip, where a person hovering over the port's line finds how fast the server
// answers by its own clock.
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include "status_line.h"
#include "window_fixture.h"

namespace vorlane::test {
namespace {

// What the tooltip says at the foot's place, as hovering there brings it up: the widget under
// the pointer is the window system's to find.
QString ToolTipAt(QWidget* control) {
  const QPoint global = control->mapToGlobal(control->rect().center());
  QWidget* under = QApplication::widgetAt(global);
  EXPECT_EQ(under, control) << "something else is over the foot";
  if (!under)
    return {};
  QHelpEvent hover(QEvent::ToolTip, under->mapFromGlobal(global), global);
  QApplication::sendEvent(under, &hover);
  return QToolTip::text().isEmpty() ? under->toolTip() : QToolTip::text();
}

TEST_F(WindowTest, TheFootsTooltipGivesTheServersOwnAnswerTimes) {
  OpenWithBoard();
  auto* foot = Find<TStatusLine>("lblStatus");
  ASSERT_NE(foot, nullptr);
  const QString before = ToolTipAt(foot);
  EXPECT_EQ(before, StatusText()) << "nothing answered yet: the port's words alone";

  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(BoardStat(0, false, 0), 0x0000u);
  const QString after = ToolTipAt(foot);
  EXPECT_TRUE(after.startsWith(StatusText() + "\n\nAnswer times")) << after.toStdString();
  EXPECT_TRUE(after.contains("STAT: 3 answers, median ")) << after.toStdString();
  EXPECT_FALSE(after.contains("READ:")) << "no read was asked for";
}

}  // namespace
}  // namespace vorlane::test
