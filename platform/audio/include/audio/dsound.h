// Sound-capture device enumeration: the primary device (no GUID) first, then
// every capture device of the wave-in table with a GUID made from its name.
#pragma once

#include <win/types.h>

using LPDSENUMCALLBACKA = BOOL (*)(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context);

// Calls the callback once per device until it returns FALSE. S_OK (0).
HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
