// QuendrikApp: the stop-motion studio.
#include <app/StudioApp.h>

#include <ui/format.h>

#include <QApplication>

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  // Qt's application constructor adopts the user's locale on Unix, so the numeric locale can only
  // be pinned after it.
  ZtPinNumericLocale();
  QApplication::setApplicationName("QuendrikApp");
  CStudioApp app;
  QStringList arguments = QApplication::arguments();
  // The first argument is the program's own path, so InitInstance gets just what follows it.
  arguments.removeFirst();
  const int code = app.InitInstance(arguments);
  app.ExitInstance();
  return code;
}
