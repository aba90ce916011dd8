// rostercheck-gui: the window program.
#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "platform/ConfigPath.h"
#include "workbook/Tabulon4.h"
#include "platform/Error.h"

int main(int argc, char** argv) {
  rc::TApplication app(argc, argv);
  app.setApplicationName("rostercheck");
  app.setDesktopFileName("rostercheck");
  rc::InstallReaders();
  rc::RemoveLeftoverCopies();
  // The user's Config.ini, made from the installed default on first use.
  std::u16string configPath;
  QString startProblem;
  try {
    configPath = rc::PrepareDefaultConfig().Path;
  } catch (const rc::Error& e) {
    configPath = rc::ResolveConfigPath();
    startProblem = QString::fromStdU16String(e.message());
  }
  rc::TMainForm w(configPath);
  if (!startProblem.isEmpty()) w.ReportAtStart(startProblem);
  w.show();
  return app.exec();
}
