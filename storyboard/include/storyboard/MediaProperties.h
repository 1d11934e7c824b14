// The engine's media files shown in the media-file properties dialogs: an
// adapter from each file class to the dialogs' file-info interfaces, and the
// engine hook that opens the dialog of the file's class.
#pragma once

#include <win/types.h>

class ZtFile;

// Sets the engine's properties hook (idempotent); the studio calls it at start-up.
void ZtRegisterMediaProperties();
// The hook: dialog 0 general, 1 AVI, 2 MPEG; the dialog's window or null.
HWND ZtShowMediaProperties(int nDialog, ZtFile* pFile, HWND hParent, HWND hOpenWindow);
