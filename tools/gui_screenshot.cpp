// Renders the window after a run over the given workbooks into a PNG file:
// gui_screenshot OUT.png CONFIG.ini WORKBOOK...
// Used to make the README's screenshot (QT_QPA_PLATFORM=offscreen works).
#include <QApplication>
#include <QPixmap>
#include <QStringList>
#include <cstdio>

#include "checker/Engine.h"
#include "gui/MainForm.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gui_screenshot OUT.png CONFIG.ini WORKBOOK...\n");
    return 64;
  }
  QApplication app(argc, argv);
  rc::InstallReaders();
  const QString ini = QString::fromLocal8Bit(argv[2]);
  rc::TMainForm w(ini.toStdU16String());
  QString last;
  w.ShowMessage = [&](const QString& t) { last = t; };
  QStringList files;
  for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  w.SetSelection(files);
  w.show();
  w.btnOkClick();
  app.processEvents();
  const bool ok = w.grab().save(QString::fromLocal8Bit(argv[1]));
  std::printf("%s\n", last.toUtf8().constData());
  return ok ? 0 : 1;
}
