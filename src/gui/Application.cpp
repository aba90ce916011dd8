#include "gui/Application.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {

void ShowErrorBox(const QString& text) {
  QString t = text;
  t.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8("人员信息校验程序"), t, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool InstallTranslations(QCoreApplication& app, const QLocale& locale) {
  auto* t = new QTranslator(&app);
  if (!t->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  return true;
}

QStringList ArgumentPaths(int argc, char* const* argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) {
    const std::u16string p = Utf8ToUtf16(argv[i]);
    const QString path = QString::fromUtf16(p.data(), static_cast<qsizetype>(p.size()));
    if (!path.isEmpty()) out << QDir::cleanPath(QDir::current().absoluteFilePath(path));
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
  return false;
}

}  // namespace rc
