// rostercheck-gui: the window program.
//
//   rostercheck-gui [Qt options] [--] [FILE...]
//   rostercheck-gui --help | --version
//
// --help and --version are answered before the toolkit starts, so that they
// work without a display; the files are selected once the window is up.
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checker/Engine.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "platform/ConfigPath.h"
#include "platform/Error.h"
#include "workbook/Tabulon4.h"

#ifndef RC_VERSION
#define RC_VERSION "0"
#endif

namespace {

// The program's own texts in Chinese when the messages category (LC_ALL,
// else LC_MESSAGES, else LANG) is zh_*, as the command line chooses them.
bool ChineseMessages() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v[0] == 'z' && v[1] == 'h' && (v[2] == '_' || v[2] == '\0' || v[2] == '.' || v[2] == '@');
  }
  return false;
}

const char* Help() {
  if (ChineseMessages())
    return "用法：rostercheck-gui [--] [文件...]\n"
           "      rostercheck-gui --help | --version\n"
           "\n"
           "打开“人员信息校验程序”窗口。给出的文件（.xls、.xlsx、.xlsm）在窗口打开后被选中，点“开始校验”校验。\n"
           "\n"
           "  -h, --help   显示本帮助并退出\n"
           "  --version    显示版本并退出\n"
           "  --           选项到此结束：后面都是文件，即使以 - 开头\n"
           "\n"
           "也接受 Qt 的通用选项（如 -platform 名称）。设置文件与命令行程序 rostercheck 相同；\n"
           "见 man rostercheck-gui 和 man rostercheck。\n";
  return "usage: rostercheck-gui [--] [FILE...]\n"
         "       rostercheck-gui --help | --version\n"
         "\n"
         "Opens the window of the roster checker. The FILEs given (.xls, .xlsx, .xlsm) are selected\n"
         "once the window is up, to be checked with its start button.\n"
         "\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "  --           end of options: what follows are files, also when they begin with -\n"
         "\n"
         "Qt's common options (such as -platform NAME) are taken too. The settings file is the\n"
         "one of the command line rostercheck; see man rostercheck-gui and man rostercheck.\n";
}

// --help or --version before "--": answered here, before the toolkit and
// the window start. Returns the exit status, or -1 to go on.
int AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(Help(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("rostercheck-gui " RC_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerHelpOrVersion(argc, argv); status >= 0) return status;
  rc::TApplication app(argc, argv);  // takes the toolkit's own options out of argv
  app.setApplicationName("rostercheck");
  app.setDesktopFileName("rostercheck");
  rc::InstallTranslations(app, QLocale::system());
  rc::InstallReaders();
  rc::RemoveLeftoverCopies();
  // The files, without the first "--" (what follows it is a file whatever
  // its name).
  std::vector<char*> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--") == 0) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  const QStringList files = rc::ArgumentPaths(static_cast<int>(args.size()), args.data());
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
