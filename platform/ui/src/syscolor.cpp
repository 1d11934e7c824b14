/*
 * Maps a COLOR_ index to a fixed RGB value through one switch, with no theme or stored state
 * consulted; an index without a case gives black.
 */
#include <ui/winuser.h>

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_3DFACE: return RGB(212, 208, 200);
    case COLOR_3DSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_3DHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
    case COLOR_3DLIGHT: return RGB(212, 208, 200);
    default: return RGB(0, 0, 0);
  }
}
