// Dialog data exchange: reading checked values out of controls.
#pragma once

#include <ui/winuser.h>

class QLineEdit;
class QWidget;

// Reads an integer from the edit and checks its range, with the standard
// messages; false (focus on the edit) when the text is refused.
bool DdxIntInRange(QLineEdit* edit, int lower, int upper, int* value);

// Exchanges a colour with the colour picker of that id in the dialog: saving
// reads the picker's colour into the value, otherwise the picker shows the
// value. False when the dialog has no colour picker of that id.
bool DDX_ColorPicker(QWidget* dialog, bool save, int id, COLORREF& value);
