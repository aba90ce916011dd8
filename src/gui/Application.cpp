#include "gui/Application.h"

#include <QMessageBox>

#include <exception>

#include "platform/Error.h"

namespace rc {

void ShowErrorBox(const QString& text) {
  QString t = text;
  t.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8("人员信息校验程序"), t, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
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
