// Dialog data exchange: reading checked values out of controls.
#pragma once

class QLineEdit;

// Reads an integer from the edit and checks its range, with the standard
// messages; false (focus on the edit) when the text is refused.
bool DdxIntInRange(QLineEdit* edit, int lower, int upper, int* value);
