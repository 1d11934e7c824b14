// Relocator: copies a project with its pictures and sounds to another folder.
#include <relocator/RelocatorDlg.h>

#include <ui/format.h>

#include <QApplication>

class CRelocatorApp : public QApplication {
 public:
  CRelocatorApp(int& argc, char** argv) : QApplication(argc, argv) {}
  // Runs the dialog as the main window; the program ends with it.
  int InitInstance() {
    ZtPinNumericLocale();
    setWindowIcon(RelocatorIcon());
    CRelocatorDlg dlg;
    dlg.exec();
    return 0;
  }
};

int main(int argc, char** argv) {
  CRelocatorApp app(argc, argv);
  return app.InitInstance();
}
