// Declarations of the layer's GUIDs (values in guid_list.h).
#pragma once

#include <com/com.h>

#define DS_GUID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) extern const GUID name;
#define DS_FOURCC_GUID(name, fourcc) extern const GUID name;
#include <dshow/guid_list.h>
#undef DS_GUID
#undef DS_FOURCC_GUID

// The subtype GUID of a FOURCC code: XXXXXXXX-0000-0010-8000-00AA00389B71.
inline GUID FourccGuid(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// TRUE when g has the FOURCC form; *fourcc receives its code.
bool IsFourccGuid(const GUID& g, DWORD* fourcc = nullptr);
