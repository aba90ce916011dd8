// rostercheck-gui: the window program.
#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "platform/ConfigPath.h"

int main(int argc, char** argv) {
  rc::TApplication app(argc, argv);  // takes the toolkit's own options out of argv
  app.setApplicationName("rostercheck");
  app.setDesktopFileName("rostercheck");
  rc::InstallTranslations(app, QLocale::system());
  rc::InstallReaders();
  const QStringList files = rc::ArgumentPaths(argc, argv);
  rc::TMainForm w(rc::ResolveConfigPath());
  w.show();
  if (!files.isEmpty()) w.SelectArguments(files);
  return app.exec();
}
