/*
 * Runs the thread's waiting events on demand; for long operations it does so under a temporary
 * application-wide filter that turns Esc into a cleared flag.
 */
#include <host/MessagePump.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

void PumpWaitingMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
// Swallows Esc key presses while installed and clears the flag.
class EscFilter : public QObject {
 public:
  explicit EscFilter(BOOL* flag) : flag_(flag) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      if (flag_) *flag_ = FALSE;
      // True ends the event here, so the widget with the focus never sees this Esc.
      return true;
    }
    return false;
  }

 private:
  BOOL* flag_;
};
}  // namespace

void PumpMessagesWithEsc(BOOL* keepGoing) {
  // Installed for this one pump, so outside it Esc reaches the widgets as usual.
  EscFilter filter(keepGoing);
  QCoreApplication::instance()->installEventFilter(&filter);
  PumpWaitingMessages();
  QCoreApplication::instance()->removeEventFilter(&filter);
}
