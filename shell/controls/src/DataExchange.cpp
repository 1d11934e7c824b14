/*
 * Transfers values between dialog widgets and variables, with a return value that tells whether
 * the transfer took place.
 */
#include <controls/DataExchange.h>

#include <controls/ColorPicker.h>

#include <ui/format.h>
#include <ui/message.h>
#include <ui/msgbox.h>

#include <QLineEdit>

bool DdxIntInRange(QLineEdit* edit, int lower, int upper, int* value) {
  bool ok = false;
  // Parsed as 64 bits, so 3000000000 is still read as an integer and gets the range message; by
  // the final cast the value lies within int bounds.
  const long long v = edit->text().trimmed().toLongLong(&ok);
  QString refusal;
  if (!ok)
    refusal = "Please enter an integer.";
  else if (v < lower || v > upper)
    refusal = ZtFormat("Please enter an integer between %d and %d.", lower, upper);
  if (!refusal.isEmpty()) {
    ZtMessageBox(edit->window(), refusal, MB_OK | MB_ICONEXCLAMATION);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

bool DDX_ColorPicker(QWidget* dialog, bool save, int id, COLORREF& value) {
  auto* picker = dialog ? GetDlgItemAs<CColorPicker>(dialog, id) : nullptr;
  if (picker == nullptr) return false;
  if (save) value = picker->GetColor();
  else picker->SetColor(value);
  return true;
}
