// Renders the window after a run over the given workbooks into a PNG file:
// gui_screenshot [--boxes] [--stop-at N] OUT.png CONFIG.ini WORKBOOK...
// Used to make the README's screenshot (QT_QPA_PLATFORM=offscreen works).
// --boxes: the message boxes of the run are shown and saved beside OUT
// (OUT-box-1.png, ...) before they are closed. --stop-at N: the run is
// stopped once its progress reaches N (a workbook counts 100), its
// progress dialog saved as OUT-progress.png first.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "checker/Engine.h"
#include "gui/MainForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool boxes = false;
  int stopAt = -1;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--boxes") == 0)
      boxes = true;
    else if (std::strcmp(argv[i], "--stop-at") == 0 && i + 1 < argc)
      stopAt = std::atoi(argv[++i]);
    else
      break;
  }
  if (argc - i < 3) {
    std::fprintf(stderr, "usage: gui_screenshot [--boxes] [--stop-at N] OUT.png CONFIG.ini WORKBOOK...\n");
    return 64;
  }
  rc::InstallReaders();
  const QString out = QString::fromLocal8Bit(argv[i]);
  const QString stem = out.endsWith(".png") ? out.chopped(4) : out;
  const QString ini = QString::fromLocal8Bit(argv[i + 1]);
  rc::TMainForm w(ini.toStdU16String());
  QString last;
  int shown = 0;
  QTimer grabber;
  if (boxes) {
    // Each box is saved once it is on screen, then closed.
    w.ShowReadError = [&](const QString& name, const QString& message, rc::ErrorReason reason) {
      last = name;
      rc::ShowReadErrorBox(&w, name, message, reason);
    };
    auto show = w.ShowMessage;
    w.ShowMessage = [&, show](const QString& t) {
      last = t;
      show(t);
    };
    QObject::connect(&grabber, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
        box->grab().save(QString("%1-box-%2.png").arg(stem).arg(++shown));
        box->accept();
      }
    });
    grabber.start(200);
  } else {
    w.ShowMessage = [&](const QString& t) { last = t; };
  }
  QTimer stopper;
  if (stopAt >= 0) {
    w.ProgressDelay = 0;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      QProgressDialog* p = w.ProgressDialog();
      if (!p || p->value() < stopAt) return;
      p->grab().save(stem + "-progress.png");
      stopper.stop();
      w.StopRun();
    });
    stopper.start(0);
  }
  QStringList files;
  for (int k = i + 2; k < argc; ++k) files << QString::fromLocal8Bit(argv[k]);
  w.SetSelection(files);
  w.show();
  app.processEvents();
  w.btnOkClick();
  app.processEvents();
  const bool ok = w.grab().save(out);
  std::printf("%s\n", last.toUtf8().constData());
  return ok ? 0 : 1;
}
