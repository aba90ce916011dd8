// The window's run over one workbook, timed from the start button to the
// closing message: bench_window_run CONFIG.ini WORKBOOK [ROUNDS [STOP]]
// Prints one line per round: "window <seconds> <closing message>". With
// STOP (seconds), the run is asked to stop (as 取消 does) that long after
// the click, and the line is "stop <seconds from the request until the
// window responds again>". Runs under any platform plugin
// (QT_QPA_PLATFORM=offscreen for a machine without a display); bench/window
// runs it beside the command line.
#include <QApplication>
#include <QStringList>
#include <QTimer>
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
  const double stopAfter = argc > 4 ? std::atof(argv[4]) : -1;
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
    Clock::time_point requested;
    QTimer stop;
    if (stopAfter >= 0) {
      stop.setSingleShot(true);
      QObject::connect(&stop, &QTimer::timeout, [&] {
        requested = Clock::now();
        w.StopRun();
      });
      stop.start(static_cast<int>(stopAfter * 1000));
    }
    w.btnOkClick();
    if (stopAfter >= 0) {
      if (requested == Clock::time_point()) {
        std::printf("stop none (the run ended first)\n");
      } else {
        std::printf("stop %.3f\n", std::chrono::duration<double>(Clock::now() - requested).count());
      }
      std::fflush(stdout);
      app.processEvents();
      continue;
    }
    const double s = std::chrono::duration<double>(done - start).count();
    std::printf("window %.3f %s\n", s, last.simplified().toUtf8().constData());
    std::fflush(stdout);
    app.processEvents();
  }
  return 0;
}
