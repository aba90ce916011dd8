// rostercheck-gui: the window program.
#include <QTimer>

#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "platform/ConfigPath.h"
#include "platform/Error.h"
#include "workbook/Tabulon4.h"

int main(int argc, char** argv) {
  rc::TApplication app(argc, argv);  // takes the toolkit's own options out of argv
  app.setApplicationName("rostercheck");
  app.setDesktopFileName("rostercheck");
  rc::InstallTranslations(app, QLocale::system());
  rc::InstallReaders();
  rc::RemoveLeftoverCopies();
  const QStringList files = rc::ArgumentPaths(argc, argv);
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
  // Once the loop runs, after any problem reported at start.
  if (!files.isEmpty()) QTimer::singleShot(0, &w, [&w, &files] { w.SelectArguments(files); });
  return app.exec();
}
