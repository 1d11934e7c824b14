// Where every part of the main window goes for a client size: the preview
// area and picture, the text rectangles the painting uses, and the position
// of each child control by its id.
#pragma once

#include <QRect>

#include <vector>

struct ZtControlPlace {
  int id;
  QRect rect;
};

struct ZtMainLayout {
  QRect previewArea;     // m_rcPreviewArea
  QRect player;          // m_rcPlayer: the aspect-fitted picture
  QRect previewCaption;  // the frame counter
  QRect countdown;       // narration countdown and recording time
  QRect titleStrip;      // the project title strip
  QRect level1, level2;  // the two narration level meters
  QRect timeline;
  std::vector<ZtControlPlace> controls;  // the deferred batch, by control id

  const QRect* Find(int id) const;
};

// Control ids that the layout places, with their fixed coordinates.
// `knownAspect` is false when no camera format is known (the picture is 4:3).
ZtMainLayout ZtComputeMainLayout(int clientWidth, int clientHeight, bool knownAspect, int liveWidth,
                                 int liveHeight);

// Win32-style rectangle (left, top, right, bottom) as a QRect.
inline QRect ZtRectLTRB(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }
