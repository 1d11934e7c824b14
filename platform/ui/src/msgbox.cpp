/*
 * Shows modal message and colour dialogs with Win32-style arguments and results. Both
 * AfxMessageBox forms go through ZtMessageBox, and a hook, if set, answers in place of the dialog.
 * The hooks are shared by the whole program and read without a lock.
 */
#include <ui/msgbox.h>

#include <ui/resources.h>

#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>

namespace {
ZtMessageBoxHook& BoxHook() {
  static ZtMessageBoxHook hook;
  return hook;
}
ZtColorDialogHook& ColorHook() {
  static ZtColorDialogHook hook;
  return hook;
}
}  // namespace

// Returns the hook it replaces, so that a caller can put it back later; setting an empty hook
// brings the real dialog back.
ZtMessageBoxHook ZtSetMessageBoxHook(ZtMessageBoxHook hook) {
  ZtMessageBoxHook old = std::move(BoxHook());
  BoxHook() = std::move(hook);
  return old;
}

ZtColorDialogHook ZtSetColorDialogHook(ZtColorDialogHook hook) {
  ZtColorDialogHook old = std::move(ColorHook());
  ColorHook() = std::move(hook);
  return old;
}

int ZtMessageBox(QWidget* parent, const QString& text, UINT type) {
  if (BoxHook()) return BoxHook()(text, type);
  QMessageBox box(parent ? parent : QApplication::activeWindow());
  box.setWindowTitle(ZtLoadString(57344));
  box.setText(text);
  // Icon and buttons sit in separate nibbles of type: 0x24 gives 0x20 here and 0x04 in the button
  // switch below.
  switch (type & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (type & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Other results, such as Cancel, count as OK when OK was the sole choice and as cancel
    // otherwise.
    default: return (type & 0x0F) == MB_OK ? IDOK : IDCANCEL;
  }
}

int AfxMessageBox(const QString& text, UINT type) { return ZtMessageBox(nullptr, text, type); }

int AfxMessageBox(UINT stringId, UINT type) { return ZtMessageBox(nullptr, ZtLoadString(stringId), type); }

// A cancelled dialog returns false and leaves *chosen as it was.
bool ZtChooseColor(QWidget* owner, COLORREF initial, COLORREF* chosen) {
  if (ColorHook()) return ColorHook()(initial, chosen);
  QColorDialog dlg(ToQColor(initial), owner);
  if (dlg.exec() != QDialog::Accepted) return false;
  if (chosen) *chosen = FromQColor(dlg.selectedColor());
  return true;
}
