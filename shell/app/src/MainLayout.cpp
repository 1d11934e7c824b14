#include <app/MainLayout.h>

const QRect* ZtMainLayout::Find(int id) const {
  for (const ZtControlPlace& c : controls)
    if (c.id == id) return &c.rect;
  return nullptr;
}

namespace {
// A coordinate relative to one of the window's edges.
struct Coord {
  enum Base { Left, Right, Bottom, PreviewRight } base;
  int offset;
  int Resolve(int W, int H, int R) const {
    switch (base) {
      case Left: return offset;
      case Right: return W + offset;
      case Bottom: return H + offset;
      case PreviewRight: return R + offset;
    }
    return offset;
  }
};
constexpr Coord L(int v) { return {Coord::Left, v}; }
constexpr Coord W(int v) { return {Coord::Right, v}; }
constexpr Coord H(int v) { return {Coord::Bottom, v}; }
constexpr Coord R(int v) { return {Coord::PreviewRight, v}; }

struct Place {
  int id;
  Coord x, y;
  int w, h;
};

// The fixed part of the batch (the preview picture 20004 is added from m_rcPlayer).
const Place kPlaces[] = {
    {20077, L(200), L(587), 0, 0},        {20175, L(8), L(4), 71, 26},
    {20202, W(-143), L(7), 36, 20},       {20190, W(-103), L(7), 20, 20},
    {20189, W(-79), L(7), 20, 20},        {20239, W(-55), L(7), 20, 20},
    {20240, W(-55), L(7), 20, 20},        {20176, W(-31), L(7), 20, 20},
    {20178, W(-360), L(35), 88, 32},      {20180, W(-272), L(35), 88, 32},
    {20179, W(-184), L(35), 88, 32},      {20181, W(-96), L(35), 87, 32},
    {20182, W(-348), L(70), 325, 35},     {20211, W(-302), H(-202), 235, 24},
    {20194, W(-350), H(-203), 30, 25},    {20195, W(-49), H(-203), 30, 25},
    {20185, W(-323), L(158), 215, 200},   {20218, W(-96), L(160), 47, 20},
    {20088, W(-321), L(249), 93, 22},     {20083, W(-223), L(249), 117, 100},
    {20075, W(-96), L(250), 47, 20},      {20082, W(-129), L(160), 27, 20},
    {20085, W(-300), L(157), 103, 24},    {20084, W(-96), L(172), 47, 20},
    {20093, W(-294), L(172), 158, 24},    {20086, W(-157), L(160), 32, 20},
    {20249, W(-116), L(160), 32, 20},     {20250, W(-75), L(160), 32, 20},
    {20078, W(-96), L(340), 47, 20},      {20081, W(-294), L(337), 158, 24},
    {20192, W(-322), L(339), 22, 22},     {20193, W(-129), L(339), 22, 22},
    {20089, W(-326), L(430), 47, 20},     {20090, W(-267), L(430), 47, 20},
    {20092, W(-208), L(430), 47, 20},     {20091, W(-149), L(430), 47, 20},
    {20100, W(-90), L(430), 47, 20},      {20216, W(-339), L(78), 34, 20},
    {20098, W(-176), L(305), 146, 109},   {20099, W(-157), L(424), 47, 20},
    {20101, W(-339), L(305), 146, 109},   {20097, W(-339), L(149), 299, 101},
    {20245, W(-339), L(251), 299, 9},     {20246, W(-39), L(148), 9, 103},
    {20212, W(-150), L(262), 114, 24},    {20213, W(-150), L(287), 114, 24},
    {20214, W(-150), L(312), 114, 24},    {20109, W(-96), L(424), 47, 20},
    {20110, W(-289), L(424), 47, 20},     {20224, W(-141), L(424), 60, 20},
    {20111, W(-252), L(469), 60, 20},     {20247, W(-177), L(469), 60, 20},
    {20217, W(-339), L(78), 34, 20},      {20219, W(-340), L(120), 311, 233},
    {20220, W(-338), L(365), 47, 20},     {20215, W(-231), L(363), 173, 24},
    {20207, W(-327), L(160), 283, 22},    {20222, W(-152), L(192), 47, 20},
    {20113, W(-91), L(192), 47, 20},      {20258, W(-327), L(190), 160, 26},
    {20257, W(-327), L(280), 160, 22},    {20255, W(-152), L(280), 47, 20},
    {20256, W(-91), L(280), 47, 20},      {20172, W(-213), L(370), 47, 20},
    {20173, W(-152), L(370), 47, 20},     {20174, W(-91), L(370), 47, 20},
    {20221, L(9), H(-208), 34, 36},       {20166, L(790), L(1), 30, 30},
    {20223, L(43), H(-208), 34, 36},      {20268, R(-305), H(-204), 28, 28},
    {20269, R(-305), H(-204), 28, 28},    {20167, R(-273), H(-208), 58, 36},
    {20191, R(-273), H(-208), 58, 36},    {20169, R(-215), H(-208), 34, 36},
    {20170, R(-181), H(-208), 34, 36},    {20168, R(-147), H(-208), 34, 36},
    {20171, R(-113), H(-208), 34, 36},    {20074, R(-58), H(-208), 58, 36},
    {20197, L(15), H(-135), 31, 31},      {20198, L(49), H(-135), 31, 31},
    {20196, L(83), H(-135), 31, 31},      {20164, L(15), H(-101), 31, 31},
    {20233, L(49), H(-101), 31, 31},      {20234, L(83), H(-101), 31, 31},
    {20165, L(15), H(-67), 31, 31},       {20184, L(49), H(-67), 31, 31},
    {20243, L(83), H(-67), 31, 31},       {20199, L(11), H(-27), 105, 13},
    {20200, L(13), H(-159), 105, 13},
};
}  // namespace

ZtMainLayout ZtComputeMainLayout(int w, int h, bool knownAspect, int liveWidth, int liveHeight) {
  ZtMainLayout out;
  out.previewArea = ZtRectLTRB(9, 35, w - 371, h - 215);
  const int pw = out.previewArea.width(), ph = out.previewArea.height();
  int fw = pw, fh;
  if (knownAspect && liveWidth > 0 && liveHeight > 0) {
    const double a = static_cast<double>(liveWidth) / liveHeight;
    fh = static_cast<int>(pw / a);
    if (fh > ph) {
      fh = ph;
      fw = static_cast<int>(ph * a);
    }
  } else {
    fh = static_cast<int>(pw * 0.75);
    if (fh > ph) {
      fh = ph;
      fw = static_cast<int>(ph * 1.3333333333333333);
    }
  }
  out.player = QRect(9 + (pw - fw) / 2, 35 + (ph - fh) / 2, fw, fh);
  out.previewCaption = ZtRectLTRB(110, h - 213, 295, h - 167);
  out.countdown = ZtRectLTRB(w - 340, 410, w - 29, out.previewArea.bottom() + 1 - 20);
  out.titleStrip = ZtRectLTRB(0, 0, fw, 30);
  out.level1 = QRect(w - 327, 370, 102, 8);
  out.level2 = QRect(w - 327, 384, 102, 8);
  out.timeline = QRect(121, h - 165, w - 132, 151);

  const int right = out.previewArea.right() + 1;
  out.controls.reserve(std::size(kPlaces) + 1);
  out.controls.push_back({20004, out.player});
  for (const Place& p : kPlaces)
    out.controls.push_back({p.id, QRect(p.x.Resolve(w, h, right), p.y.Resolve(w, h, right), p.w, p.h)});
  return out;
}
