#include <ui/message.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <string>

CMessageEvent::CMessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(EventType()), message(m), wParam(w), lParam(l) {}

QEvent::Type CMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

BOOL PostMessage(QObject* target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!target) return FALSE;
  // Qt drops events that are still queued for an object when it is deleted.
  QCoreApplication::postEvent(target, new CMessageEvent(message, wParam, lParam));
  return TRUE;
}

LRESULT SendMessage(QObject* target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!target) return 0;
  auto deliver = [target, message, wParam, lParam]() -> LRESULT {
    CMessageEvent ev(message, wParam, lParam);
    QCoreApplication::sendEvent(target, &ev);
    return ev.result;
  };
  if (target->thread() == QThread::currentThread()) return deliver();
  // Another thread: run on the receiver's thread and wait for the answer. When
  // the receiver is deleted first, the call is dropped and the wait ends.
  LRESULT result = 0;
  QMetaObject::invokeMethod(target, deliver, Qt::BlockingQueuedConnection, &result);
  return result;
}

namespace {
const char kIdProperty[] = "ztCtrlId";
}

void SetDlgCtrlID(QWidget* w, int id) {
  if (w) w->setProperty(kIdProperty, id);
}

int GetDlgCtrlID(const QWidget* w) {
  if (!w) return 0;
  const QVariant v = w->property(kIdProperty);
  return v.isValid() ? v.toInt() : 0;
}

QWidget* GetDlgItem(const QWidget* parent, int id) {
  if (!parent) return nullptr;
  const auto children = parent->findChildren<QWidget*>();
  for (QWidget* c : children)
    if (GetDlgCtrlID(c) == id) return c;
  return nullptr;
}

QWidget* GetParentWnd(const QWidget* w) { return w ? w->parentWidget() : nullptr; }

namespace {
QString TimerName(UINT_PTR id) { return QStringLiteral("ztTimer:%1").arg(static_cast<qulonglong>(id)); }
}  // namespace

UINT_PTR SetTimer(QObject* owner, UINT_PTR id, UINT milliseconds) {
  if (!owner) return 0;
  QTimer* t = owner->findChild<QTimer*>(TimerName(id), Qt::FindDirectChildrenOnly);
  if (!t) {
    t = new QTimer(owner);
    t->setObjectName(TimerName(id));
    QPointer<QObject> guard(owner);
    QObject::connect(t, &QTimer::timeout, owner, [guard, id]() {
      if (guard) SendMessage(guard, WM_TIMER, id, 0);
    });
  }
  t->start(static_cast<int>(milliseconds));
  return id;
}

BOOL KillTimer(QObject* owner, UINT_PTR id) {
  if (!owner) return FALSE;
  QTimer* t = owner->findChild<QTimer*>(TimerName(id), Qt::FindDirectChildrenOnly);
  if (!t) return FALSE;
  t->stop();
  t->deleteLater();
  t->setObjectName(QString());
  return TRUE;
}
