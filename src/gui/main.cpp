// rostercheck-gui: the window program.
#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "platform/ConfigPath.h"

int main(int argc, char** argv) {
  rc::TApplication app(argc, argv);
  app.setApplicationName("rostercheck");
  app.setDesktopFileName("rostercheck");
  rc::InstallReaders();
  rc::TMainForm w(rc::ResolveConfigPath());
  w.show();
  return app.exec();
}
