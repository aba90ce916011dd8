// The application object with the general error handler: an error that
// escapes an event handler is shown in a message box and the window stays
// usable.
#pragma once

#include <QApplication>

namespace rc {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error text the way the general error handler does.
void ShowErrorBox(const QString& text);

}  // namespace rc
