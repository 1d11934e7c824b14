// Message boxes and the system colour dialog. Both can be answered by a hook,
// so that headless runs (and tests) never block on a modal window.
#pragma once

#include <ui/winuser.h>

#include <QString>

#include <functional>

class QWidget;

// Shows text with the MB_ type flags; returns IDOK, IDCANCEL, IDYES or IDNO.
// The caption is the program's title (string 57344).
int ZtMessageBox(QWidget* parent, const QString& text, UINT type = MB_OK);
int AfxMessageBox(const QString& text, UINT type = MB_OK);
// The text of a string id.
int AfxMessageBox(UINT stringId, UINT type = MB_OK);

using ZtMessageBoxHook = std::function<int(const QString& text, UINT type)>;
// Installs a hook that answers every message box instead; returns the previous one.
ZtMessageBoxHook ZtSetMessageBoxHook(ZtMessageBoxHook hook);

// The colour dialog, opened in full with any colour allowed and `initial`
// preset. True with *chosen set when the user pressed OK.
bool ZtChooseColor(QWidget* owner, COLORREF initial, COLORREF* chosen);
using ZtColorDialogHook = std::function<bool(COLORREF initial, COLORREF* chosen)>;
ZtColorDialogHook ZtSetColorDialogHook(ZtColorDialogHook hook);
