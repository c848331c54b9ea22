// The one main of the tests that need a Qt application: the serial port classes want one for
// their notifiers, the server host for its timer, the window a widget application
// (VORLANE_TEST_WIDGETS). None of them ever uses a real display or the real user's settings: a
// fresh configuration folder stands in for the whole run, beside the per-test folder a fixture
// may set.
#ifdef VORLANE_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "file_size_signal.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir configHome;
  if (!configHome.isValid())
    return 1;
  qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
#ifdef VORLANE_TEST_WIDGETS
  QApplication application(argc, argv);
#else
  QCoreApplication application(argc, argv);
#endif
  vorlane::IgnoreFileSizeSignal();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
