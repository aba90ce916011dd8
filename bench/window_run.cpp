// The window's run over one workbook, timed from the start button to the
// closing message: bench_window_run CONFIG.ini WORKBOOK [ROUNDS]
// Prints one line per round: "window <seconds> <closing message>". Runs
// under any platform plugin (QT_QPA_PLATFORM=offscreen for a machine
// without a display); bench/window runs it beside the command line.
#include <QApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "checker/Engine.h"
#include "gui/MainForm.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_window_run CONFIG.ini WORKBOOK [ROUNDS]\n");
    return 64;
  }
  QApplication app(argc, argv);
  rc::InstallReaders();
  rc::TMainForm w(QString::fromLocal8Bit(argv[1]).toStdU16String());
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
  using Clock = std::chrono::steady_clock;
  Clock::time_point done;
  QString last;
  w.ShowMessage = [&](const QString& t) {
    done = Clock::now();
    last = t;
  };
  w.ShowReadError = [&](const QString& name, const QString& message, rc::ErrorReason) {
    done = Clock::now();
    last = name + ": " + message;
  };
  w.SetSelection({QString::fromLocal8Bit(argv[2])});
  w.show();
  app.processEvents();
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    w.btnOkClick();
    const double s = std::chrono::duration<double>(done - start).count();
    std::printf("window %.3f %s\n", s, last.simplified().toUtf8().constData());
    std::fflush(stdout);
    app.processEvents();
  }
  return 0;
}
