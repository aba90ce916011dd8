// The window, offscreen, checking one workbook with the waiting reader of
// WaitingReader.h: prints "ready NAME" and waits for the signal that ends it.
//
//   window_signal_child CONFIG.ini WORKBOOK.xlsx
#include <QString>
#include <QStringList>

#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "support/WaitingReader.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  rc::TApplication app(argc, argv);
  rc::InstallReaders();
  rc::test::InstallWaitingXmlReader();
  rc::TMainForm w(QString::fromLocal8Bit(argv[1]).toStdU16String());
  w.ShowMessage = [](const QString&) {};
  w.SetSelection({QString::fromLocal8Bit(argv[2])});
  w.btnOkClick();
  return 0;
}
