// Window messages by number between Qt objects. A message travels as a
// CMessageEvent; a receiver handles it in its event() override (see
// IsMessage). PostMessage queues it; SendMessage delivers it at once on the
// receiver's thread and returns its result: a direct call when the caller is
// already on that thread, else a blocking queued call. Widgets are therefore
// only ever touched on the thread that owns them.
#pragma once

#include <ui/winuser.h>

#include <QEvent>
#include <QObject>

class CMessageEvent : public QEvent {
 public:
  CMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
  static QEvent::Type EventType();

  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
};

// The message carried by an event, or null when it is no window message.
inline CMessageEvent* IsMessage(QEvent* e) {
  return e && e->type() == CMessageEvent::EventType() ? static_cast<CMessageEvent*>(e) : nullptr;
}

// Queues the message for the target; FALSE when there is no target.
BOOL PostMessage(QObject* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Delivers the message and returns the receiver's result (0 when there is no
// target, or when the target goes away before the call runs).
LRESULT SendMessage(QObject* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Control ids: every child widget can carry the numeric id the dialogs use.
class QWidget;
void SetDlgCtrlID(QWidget* w, int id);
int GetDlgCtrlID(const QWidget* w);  // 0 when none
QWidget* GetDlgItem(const QWidget* parent, int id);  // searched among all descendants
template <class T>
T* GetDlgItemAs(const QWidget* parent, int id) {
  return qobject_cast<T*>(GetDlgItem(parent, id));
}
// The window that a control reports to: its parent widget.
QWidget* GetParentWnd(const QWidget* w);

// Timers by the program's ids: each tick sends WM_TIMER (wParam = id) to the
// owner on the owner's thread. Setting an id again restarts it with the new
// period. Both must be called on the owner's thread.
UINT_PTR SetTimer(QObject* owner, UINT_PTR id, UINT milliseconds);
BOOL KillTimer(QObject* owner, UINT_PTR id);
