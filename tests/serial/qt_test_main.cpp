// The serial port classes want a Qt application object for their notifiers.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_size_signal.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  vorlane::IgnoreFileSizeSignal();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
