// The GUI tests' entry: one QApplication for the whole program, created
// before and destroyed after every test, on Qt's offscreen platform unless
// another is asked for.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("orvellan");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
