/*
 * Catches exceptions escaping Qt event delivery and shows them in a modal box, loads Qt's own
 * translations, and turns command-line arguments into cleaned paths.
 */
#include "gui/Application.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <filesystem>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {

void ShowErrorBox(const QString& text) {
  QString t = text;
  // CRLF goes first; otherwise its CR would become a second line break.
  t.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8("人员信息校验程序"), t, QMessageBox::Ok);
  // Without this, Qt could take text containing tags for rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool InstallTranslations(QCoreApplication& app, const QLocale& locale) {
  auto* t = new QTranslator(&app);
  if (!t->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Failure must not leave an unused translator parented to the application until exit.
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  return true;
}

QStringList ArgumentPaths(int argc, char* const* argv) {
  // Decoded as the platform decodes file names: the bytes of a name that is
  // not UTF-8 come back exactly when the file is opened.
  std::error_code ec;
  // With ec, failure yields an empty path instead of throwing, and relative arguments then stay
  // relative.
  const std::u16string cwd = NativeToUtf16(std::filesystem::current_path(ec).native());
  QStringList out;
  for (int i = 1; i < argc; ++i) {
    std::u16string p = NativeToUtf16(argv[i]);
    if (p.empty()) continue;
    // In /home/u, "../a.txt" becomes "/home/u/../a.txt", then "/home/a.txt"; cleanPath works on
    // text alone, without resolving symlinks.
    if (p[0] != u'/' && !cwd.empty()) p = cwd + u"/" + p;
    out << QDir::cleanPath(QString::fromUtf16(p.data(), static_cast<qsizetype>(p.size())));
  }
  return out;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const Error& e) {
    const auto& m = e.message();
    ShowErrorBox(QString::fromUtf16(m.data(), static_cast<qsizetype>(m.size())));
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
  // Reached only after a caught exception: the event counts as unhandled.
  return false;
}

}  // namespace rc
