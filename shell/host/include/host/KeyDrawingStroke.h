// A key-drawing stroke: a guide line drawn over the live preview and saved
// with the project. The camera draws and edits the project's one list of
// them; the project file stores their fields as they are. Points are
// main-window client coordinates of the window at its normal size, where
// the preview picture lies in the 640 x 480 area at (9, 35); a preview that
// is placed or sized otherwise shows them at the same place of the picture.
#pragma once

#include <win/types.h>

struct KeyDrawingStroke {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  COLORREF color = 0;
  COLORREF color2 = 0xFFFFFF;
  int tool = 30001;  // 30001 freeline, 30002 line
  int penStyle = 0;
  int width = 1;
};
