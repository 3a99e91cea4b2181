// The lexicon program's entry: the application object, the main window and
// the hidden detail window, then the event loop. Exit code 0 after a normal
// exit, 1 after a start-up failure. The engine's process-wide state (sessions,
// page cache) ends after the windows, before static destruction.
#include <QApplication>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "engine/session/VlmFlatInterface.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("orvellan");
  int exitCode = 0;
  {
    TForm1 form1;
    TForm2 form2(&form1);
    form1.SetDetailWindow(&form2);
    form1.show();
    exitCode = QApplication::exec();
  }
  (void)VlmShutdownEngine();
  return exitCode;
}
