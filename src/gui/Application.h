// The application object with the general error handler: an error that
// escapes an event handler is shown in a message box and the window stays
// usable.
#pragma once

#include <QApplication>
#include <QLocale>
#include <QStringList>

namespace rc {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error text the way the general error handler does.
void ShowErrorBox(const QString& text);

// Loads the toolkit's own texts (file dialog, standard buttons) for the
// user's locale; false when there are none for it.
bool InstallTranslations(QCoreApplication& app, const QLocale& locale);

// The files named on the command line (what the application left of argv
// once it took its own options out), made absolute. The bytes are decoded
// here, not by the toolkit, so that this is the one place to change when
// the paths' decoding changes.
QStringList ArgumentPaths(int argc, char* const* argv);

}  // namespace rc
