// The window's tests need a widget application. They never use a real display, and never the
// real user's settings: a fresh configuration folder stands in for it for the whole run, beside
// the per-test folder each fixture sets.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "file_size_signal.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QTemporaryDir configHome;
  if (!configHome.isValid()) {
    return 1;
  }
  qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
  QApplication application(argc, argv);
  vorlane::IgnoreFileSizeSignal();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
