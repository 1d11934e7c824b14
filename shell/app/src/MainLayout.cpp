/*
 * Computes where the main window's picture, panels and controls belong for a given window size.
 * ZtComputeMainLayout first fits the live picture into the preview area, then turns the rows of
 * kPlaces into rectangles by resolving their Coord values against the window size and the preview
 * area's right edge. The result is a plain value with no link to the widgets: a resize needs a new
 * call, and Find then looks up rectangles in that result by control id. Nothing is moved, shown or
 * hidden here.
 */
#include <app/MainLayout.h>
#include <resources/ResourceIds.h>

// Linear search that returns the first entry with this id, or nullptr when the layout has none.
// The pointer leads into controls, so it must not outlive this object or a later change to that
// list.
const QRect* ZtMainLayout::Find(int id) const {
  for (const ZtControlPlace& c : controls)
    if (c.id == id) return &c.rect;
  return nullptr;
}

namespace {
// A coordinate relative to one of the window's edges.
struct Coord {
  // The base is the edge the offset is added to, so offsets from the right or bottom are negative:
  // with W = 1000, W(-143) resolves to 857. Left also serves y values as the top edge, because
  // both edges lie at 0.
  enum Base { Left, Right, Bottom, PreviewRight } base;
  int offset;
  int Resolve(int W, int H, int R) const {
    switch (base) {
      case Left: return offset;
      case Right: return W + offset;
      case Bottom: return H + offset;
      case PreviewRight: return R + offset;
    }
    // No enumerator gets here; the line gives the path after the switch a value.
    return offset;
  }
};
constexpr Coord L(int v) { return {Coord::Left, v}; }
constexpr Coord W(int v) { return {Coord::Right, v}; }
constexpr Coord H(int v) { return {Coord::Bottom, v}; }
constexpr Coord R(int v) { return {Coord::PreviewRight, v}; }

// Position follows the edges while w and h stay fixed, so a resize moves a control without
// stretching it. Rows may share a spot: IDC_PLAY and IDC_PAUSE have equal rectangles, as do
// IDC_RESTORE and IDC_MAXIMIZE, and which one is seen depends on visibility set elsewhere.
struct Place {
  int id;
  Coord x, y;
  int w, h;
};

// The fixed part of the batch (the preview picture 20004 is added from m_rcPlayer).
const Place kPlaces[] = {
    {IDC_CAPTURE_LABEL, L(200), L(587), 0, 0},        {IDC_MENU, L(8), L(4), 71, 26},
    {IDC_HELP, W(-143), L(7), 36, 20},       {IDC_INFO, W(-103), L(7), 20, 20},
    {IDC_MINIMIZE, W(-79), L(7), 20, 20},        {IDC_RESTORE, W(-55), L(7), 20, 20},
    {IDC_MAXIMIZE, W(-55), L(7), 20, 20},        {IDC_CLOSE, W(-31), L(7), 20, 20},
    {IDC_TAB_SETTING, W(-360), L(35), 88, 32},      {IDC_TAB_CHROMA_KEY, W(-272), L(35), 88, 32},
    {IDC_TAB_ROTOSCOPE, W(-184), L(35), 88, 32},      {IDC_TAB_TOOLS, W(-96), L(35), 87, 32},
    {IDC_TAB_TITLE, W(-348), L(70), 325, 35},     {IDC_ONION_SLIDE, W(-302), H(-202), 235, 24},
    {IDC_OVERLAY_MIN, W(-350), H(-203), 30, 25},    {IDC_OVERLAY_MAX, W(-49), H(-203), 30, 25},
    {IDC_CAMERA_COMBO, W(-323), L(158), 215, 200},   {IDC_CAMERA_SETUP, W(-96), L(160), 47, 20},
    {IDC_AUTO_PROGRESS, W(-321), L(249), 93, 22},     {IDC_AUTO_INTERVAL, W(-223), L(249), 117, 100},
    {IDC_AUTO_CAPTURE, W(-96), L(250), 47, 20},      {IDC_BRIGHT, W(-129), L(160), 27, 20},
    {IDC_BRIGHTNESS_SLIDE, W(-300), L(157), 103, 24},    {IDC_CONTRAST, W(-96), L(172), 47, 20},
    {IDC_CONTRAST_SLIDE, W(-294), L(172), 158, 24},    {IDC_MIRROR, W(-157), L(160), 32, 20},
    {IDC_FLIP, W(-116), L(160), 32, 20},     {IDC_ADJUST_DEFAULT, W(-75), L(160), 32, 20},
    {IDC_GRID, W(-96), L(340), 47, 20},      {IDC_GRID_SLIDE, W(-294), L(337), 158, 24},
    {IDC_GRID_MIN, W(-322), L(339), 22, 22},     {IDC_GRID_MAX, W(-129), L(339), 22, 22},
    {IDC_FREELINE, W(-326), L(430), 47, 20},     {IDC_LINE, W(-267), L(430), 47, 20},
    {IDC_KEY_DRAWING, W(-208), L(430), 47, 20},     {IDC_CLEAR_STROKES, W(-149), L(430), 47, 20},
    {IDC_PEN, W(-90), L(430), 47, 20},      {IDC_CHROMA_KEY, W(-339), L(78), 34, 20},
    {IDC_CHROMA_BACKGROUND_VIEW, W(-176), L(305), 146, 109},   {IDC_CHROMA_BACKGROUND_OPEN, W(-157), L(424), 47, 20},
    {IDC_CHROMA_CAMERA_VIEW, W(-339), L(305), 146, 109},   {IDC_HSI_BOX, W(-339), L(149), 299, 101},
    {IDC_HUE_RANGE, W(-339), L(251), 299, 9},     {IDC_SATURATION_RANGE, W(-39), L(148), 9, 103},
    {IDC_KEY_MIN_SLIDE, W(-150), L(262), 114, 24},    {IDC_KEY_MAX_SLIDE, W(-150), L(287), 114, 24},
    {IDC_KEY_COLOR_SLIDE, W(-150), L(312), 114, 24},    {IDC_MASK_F, W(-96), L(424), 47, 20},
    {IDC_MASK_B, W(-289), L(424), 47, 20},     {IDC_SHOW_MASK, W(-141), L(424), 60, 20},
    {IDC_MASK_CLEAR, W(-252), L(469), 60, 20},     {IDC_ANTIALIASED, W(-177), L(469), 60, 20},
    {IDC_ROTOSCOPE, W(-339), L(78), 34, 20},      {IDC_ROTOSCOPE_VIEW, W(-340), L(120), 311, 233},
    {IDC_ROTOSCOPE_OPEN, W(-338), L(365), 47, 20},     {IDC_ROTO_SLIDE, W(-231), L(363), 173, 24},
    {IDC_BG_MUSIC_NAME, W(-327), L(160), 283, 22},    {IDC_BG_MUSIC_OPEN, W(-152), L(192), 47, 20},
    {IDC_BG_MUSIC_CLEAR, W(-91), L(192), 47, 20},      {IDC_FADE_IN_OUT, W(-327), L(190), 160, 26},
    {IDC_NARRATION_FRAME, W(-327), L(280), 160, 22},    {IDC_ADD_AUDIO_PANEL, W(-152), L(280), 47, 20},
    {IDC_DEL_AUDIO, W(-91), L(280), 47, 20},      {IDC_NARRATION_REC, W(-213), L(370), 47, 20},
    {IDC_NARRATION_STOP, W(-152), L(370), 47, 20},     {IDC_NARRATION_SETUP, W(-91), L(370), 47, 20},
    {IDC_CAMERA_MODE, L(9), H(-208), 34, 36},       {IDC_CAMERA_ONOFF, L(790), L(1), 30, 30},
    {IDC_FRAME_MODE, L(43), H(-208), 34, 36},      {IDC_REPEAT, R(-305), H(-204), 28, 28},
    {IDC_ONE_STEP, R(-305), H(-204), 28, 28},    {IDC_PLAY, R(-273), H(-208), 58, 36},
    {IDC_PAUSE, R(-273), H(-208), 58, 36},    {IDC_FIRST, R(-215), H(-208), 34, 36},
    {IDC_PREV, R(-181), H(-208), 34, 36},    {IDC_NEXT, R(-147), H(-208), 34, 36},
    {IDC_LAST, R(-113), H(-208), 34, 36},    {IDC_CAPTURE, R(-58), H(-208), 58, 36},
    {IDC_ZOOM_LARGE, L(15), H(-135), 31, 31},      {IDC_ZOOM_MEDIUM, L(49), H(-135), 31, 31},
    {IDC_ZOOM_SMALL, L(83), H(-135), 31, 31},      {IDC_ADD_AUDIO, L(15), H(-101), 31, 31},
    {IDC_ADD_TITLE, L(49), H(-101), 31, 31},      {IDC_END_TITLE, L(83), H(-101), 31, 31},
    {IDC_ADD_IMAGE, L(15), H(-67), 31, 31},       {IDC_DEL_IMAGE, L(49), H(-67), 31, 31},
    {IDC_IMPORT_CHROMA_IMAGE, L(83), H(-67), 31, 31},       {IDC_FRAME_LABEL, L(11), H(-27), 105, 13},
    {IDC_TOTAL_LABEL, L(13), H(-159), 105, 13},
};
}  // namespace

ZtMainLayout ZtComputeMainLayout(int w, int h, bool knownAspect, int liveWidth, int liveHeight) {
  ZtMainLayout out;
  out.previewArea = ZtRectLTRB(9, 35, w - 371, h - 215);
  const int pw = out.previewArea.width(), ph = out.previewArea.height();
  int fw = pw, fh;
  // Both sizes must be positive, which also keeps the divisions away from zero. The picture first
  // takes the full width and is refitted to the full height if that makes it too tall. With pw =
  // 800 and ph = 500, a 1000 x 500 source gives 800 x 400.
  if (knownAspect && liveWidth > 0 && liveHeight > 0) {
    const double a = static_cast<double>(liveWidth) / liveHeight;
    fh = static_cast<int>(pw / a);
    if (fh > ph) {
      fh = ph;
      fw = static_cast<int>(ph * a);
    }
  } else {
    // Without a usable size the picture is taken as 4:3. In the same 800 x 500 area it would be
    // 600 high, so it becomes 500 high and 666 wide after truncation.
    fh = static_cast<int>(pw * 0.75);
    if (fh > ph) {
      fh = ph;
      fw = static_cast<int>(ph * 1.3333333333333333);
    }
  }
  // Spare room is split evenly: 800 x 400 in an 800 x 500 area starts at x = 9, y = 85. The 9 and
  // 35 must match the corner of previewArea.
  out.player = QRect(9 + (pw - fw) / 2, 35 + (ph - fh) / 2, fw, fh);
  out.previewCaption = ZtRectLTRB(110, h - 213, 295, h - 167);
  out.countdown = ZtRectLTRB(w - 340, 410, w - 29, out.previewArea.bottom() + 1 - 20);
  // Starts at 0, 0 instead of the player's corner, and is as wide as the fitted picture.
  out.titleStrip = ZtRectLTRB(0, 0, fw, 30);
  out.level1 = QRect(w - 327, 370, 102, 8);
  out.level2 = QRect(w - 327, 384, 102, 8);
  // The right edge lands at 121 + w - 132 = w - 11, so the timeline widens with the window but
  // keeps its height.
  out.timeline = QRect(121, h - 165, w - 132, 151);

  // QRect::right() is left + width - 1, so 1 is added to get the edge that the R offsets count
  // from.
  const int right = out.previewArea.right() + 1;
  out.controls.reserve(std::size(kPlaces) + 1);
  out.controls.push_back({IDC_LIVE_PREVIEW, out.player});
  for (const Place& p : kPlaces)
    out.controls.push_back({p.id, QRect(p.x.Resolve(w, h, right), p.y.Resolve(w, h, right), p.w, p.h)});
  return out;
}
