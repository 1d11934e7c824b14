#include <ui/message.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <win/sync.h>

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

namespace {

// What a sending thread waits for: the receiver's result, or the message
// being dropped.
struct SentCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  LRESULT result = 0;

  void Finish(LRESULT r) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done) result = r;
    done = true;
    cv.notify_all();
  }
};

LRESULT Deliver(QObject* target, UINT message, WPARAM wParam, LPARAM lParam) {
  CMessageEvent ev(message, wParam, lParam);
  QCoreApplication::sendEvent(target, &ev);
  return ev.result;
}

QEvent::Type SentEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A message sent from another thread, queued for the receiver's thread. An
// event that is destroyed undelivered ends the sender's wait with 0.
class SentEvent : public QEvent {
 public:
  SentEvent(std::shared_ptr<SentCall> call, QObject* target, UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(SentEventType()), call(std::move(call)), target(target), message(message), wParam(wParam),
        lParam(lParam) {}
  ~SentEvent() override { call->Finish(0); }

  std::shared_ptr<SentCall> call;
  QPointer<QObject> target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// One per receiving thread, living in it: the object the sent messages for
// that thread are queued on.
class SentMessagePort : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() != SentEventType()) return QObject::event(e);
    auto* sent = static_cast<SentEvent*>(e);
    if (sent->target) sent->call->Finish(Deliver(sent->target, sent->message, sent->wParam, sent->lParam));
    return true;
  }
};

// The ports by thread; a port goes with its thread.
std::mutex g_portsMutex;
std::unordered_map<QThread*, SentMessagePort*>& Ports() {
  static auto* ports = new std::unordered_map<QThread*, SentMessagePort*>;
  return *ports;
}

// Queues the message on the port of the thread; under the ports' lock, so
// that the port cannot go away meanwhile.
void QueueSent(QThread* thread, SentEvent* sent) {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  SentMessagePort*& port = Ports()[thread];
  if (!port) {
    port = new SentMessagePort;
    port->moveToThread(thread);
    QObject::connect(thread, &QObject::destroyed, [thread] {
      std::lock_guard<std::mutex> l(g_portsMutex);
      auto it = Ports().find(thread);
      if (it == Ports().end()) return;
      delete it->second;  // drops what is still queued on it
      Ports().erase(it);
    });
  }
  QCoreApplication::postEvent(port, sent);
}

// The waits of the win layer deliver, while they wait, the messages sent to
// the waiting thread, and only those.
void DeliverSentMessages() { QCoreApplication::sendPostedEvents(nullptr, SentEventType()); }

}  // namespace

LRESULT SendMessage(QObject* target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!target) return 0;
  QThread* thread = target->thread();
  if (thread == QThread::currentThread()) return Deliver(target, message, wParam, lParam);
  // Another thread: run on the receiver's thread and wait for the answer. When
  // the receiver is deleted first, the call is dropped and the wait ends.
  static std::once_flag installed;
  std::call_once(installed, [] { SetSentMessageDeliverer(&DeliverSentMessages); });
  auto call = std::make_shared<SentCall>();
  QueueSent(thread, new SentEvent(call, target, message, wParam, lParam));
  NotifySentMessage();
  std::unique_lock<std::mutex> lock(call->mutex);
  call->cv.wait(lock, [&call] { return call->done; });
  return call->result;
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
