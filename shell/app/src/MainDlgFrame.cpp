// The main window's frame: layout, skin loading, painting, tabs, popups and
// tooltips.
#include <app/StudioMainDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LevelMeter.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <storyboard/AudioClips.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <controls/HsiRangeBox.h>
#include <controls/InfoPanel.h>
#include <controls/ProgressButton.h>
#include <controls/TextLabel.h>
#include <controls/SkinButton.h>
#include <controls/Sliders.h>
#include <ui/format.h>
#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>

// --- Layout -----------------------------------------------------------------

void CStudioMainDlg::LayoutControls() {
  const int W = width(), H = height();
  // geometry() is in screen coordinates. moveEvent keeps the same member current when the window
  // moves without changing size.
  m_rcWindow = geometry();
  int liveW = 640, liveH = 480;
  {
    // Width and height are read under one lock so that they belong to the same picture. The block
    // ends the lock before any widget is moved.
    CLiveStore::Guard lock(*m_live);
    liveW = m_live->Width();
    liveH = m_live->Height();
  }
  // The result is kept in m_layout because PaintSkin and mousePressEvent use the same rectangles.
  // Painting and controls would drift apart if either worked out its own.
  m_layout = ZtComputeMainLayout(W, H, true, liveW, liveH);
  if (m_wndPlayer) m_wndPlayer->setGeometry(m_layout.player);
  // The camera places its preview picture in the same area by the same rule.
  m_painter->SetPreviewArea(m_layout.previewArea.size());
  for (const ZtControlPlace& c : m_layout.controls) {
    QWidget* w = m_controls.value(c.id);
    // Ids without a widget are skipped. The live preview is left out as well: its area goes to the
    // painter through SetPreviewArea above.
    if (!w || c.id == IDC_LIVE_PREVIEW) continue;
    QRect r = c.rect;
    // A combo box's height includes its drop-down list; the box itself is one line.
    if (qobject_cast<QComboBox*>(w)) r.setHeight(std::min(r.height(), w->sizeHint().height()));
    w->setGeometry(r);
  }
  // The two level meters and the timeline are not taken from the control list, so each gets its
  // rectangle from its own layout field.
  if (CLevelMeterWnd* m = m_narration->Meter(0)) m->setGeometry(m_layout.level1);
  if (CLevelMeterWnd* m = m_narration->Meter(1)) m->setGeometry(m_layout.level2);
  if (m_wndTimeline) m_wndTimeline->setGeometry(m_layout.timeline);
}

void CStudioMainDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  const int W = width(), H = height();
  // The outline cuts each corner by three pixels.
  const QPolygon outline({QPoint(3, 0), QPoint(0, 3), QPoint(0, H - 5), QPoint(3, H - 2), QPoint(W - 4, H - 1),
                          QPoint(W - 1, H - 5), QPoint(W - 1, 3), QPoint(W - 4, 0)});
  // The mask is built from the current width and height, so it has to be set again at each resize.
  // An old one would cut off a window that has grown.
  setMask(QRegion(outline, Qt::OddEvenFill));
  // Resize events can arrive while the window is still being built. The outline needs no controls
  // and is set anyway; the layout waits until they exist.
  if (!m_bInitDone) return;
  LayoutControls();
  update();
  if (m_wndTimeline) m_wndTimeline->update();
  for (int id : {IDC_BG_MUSIC_NAME, IDC_NARRATION_FRAME})
    if (QWidget* w = m_controls.value(id)) w->update();
}

void CStudioMainDlg::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  m_rcWindow = geometry();
}

// Fills the work area by setting the geometry, not by the window system's maximized state.
// m_bMaximized is therefore the record of it, and the mouse handlers test it to refuse drags.
void CStudioMainDlg::OnMaximize() {
  // A second call would store the maximized rectangle in m_rcRestore and lose the size to go back
  // to.
  if (m_bMaximized) return;
  m_bMaximized = 1;
  m_controls.value(IDC_RESTORE)->show();
  m_controls.value(IDC_MAXIMIZE)->hide();
  // Must be read before setGeometry below. The two buttons only swap places and do not affect it.
  m_rcRestore = geometry();
  // The work area, at its own origin (a panel may take the screen's top or left).
  setGeometry(m_workArea());
  if (m_wndTimeline) m_wndTimeline->update();
}

void CStudioMainDlg::OnRestore() {
  // m_rcRestore is filled by OnMaximize, so restoring a window that was not maximized would apply
  // an unset or outdated rectangle.
  if (!m_bMaximized) return;
  m_bMaximized = 0;
  m_controls.value(IDC_RESTORE)->hide();
  m_controls.value(IDC_MAXIMIZE)->show();
  setGeometry(m_rcRestore);
  if (m_wndTimeline) m_wndTimeline->update();
}

void CStudioMainDlg::OnMinimize() { showMinimized(); }

// --- Skin ---------------------------------------------------------------------

void CStudioMainDlg::LoadSkin() {
  // Gives the controls their pictures, texts, ranges and first positions. The controls must
  // already be in m_controls, because most of them are used here without a null test, and the live
  // store must hold its key range.
  const CSkinFolder skin(GetProgramFolder() + "/image");
  m_audio->m_strBackgroundMusic = ZtLoadString(IDS_NONE).toStdString();
  SetControlText(IDC_BG_MUSIC_NAME, ZtLoadString(IDS_NONE));
  // Each picture is stored under its piece number, the same number DrawPiece takes. A picture that
  // fails to load stays null and is skipped when painting.
  for (int i = 0; i < kSkinPieceCount; ++i) m_skin[i] = ZtLoadBmpFile(skin.Path(ZtSkinPieceFile(i)));
  m_storyboard->SelectFrameRateCombo(m_storyboard->FrameRate());

  for (const ZtSkinButtonFiles& f : ZtSkinButtons()) {
    CSkinButton* b = Button(f.id);
    if (!b) continue;
    // A first resource number other than 0 selects the built-in pictures; with 0 the files of the
    // image folder are used.
    if (f.resources[0])
      b->LoadBitmaps(f.resources[0], 0, f.resources[1], f.resources[2], f.resources[3]);
    else
      b->LoadBitmapFiles(skin.Path(f.normal), QString(), skin.Path(f.over), skin.Path(f.down), skin.Path(f.inactive));
    if (f.hoverCursor) b->SetHoverCursor(20084);
  }
  for (const ZtSkinSliderFiles& f : ZtSkinSliders()) {
    auto* s = Item<CSkinSlider>(f.id);
    // The range is set before the position, which is counted within it.
    s->SetRange(f.minimum, f.maximum);
    s->SetLevel(f.level);
    s->LoadBitmapFiles(skin.Path(f.channel), skin.Path(f.thumb), 1);
    s->SetPos(f.position);
    if (f.textId) s->SetText(ZtLoadString(f.textId));
  }
  Item<CProgressButton>(IDC_AUTO_PROGRESS)->LoadBitmapFile(skin.Path(kProgressFile));
  m_lblTabTitle->setAlignment(Qt::AlignCenter);
  m_lblTabTitle->SetBkColor(RGB(77, 77, 77)).SetFontSize(16).SetFontBold(TRUE).SetTextColor(RGB(255, 255, 255));
  Item<CTextLabel>(IDC_CAPTURE_LABEL)->SetBkColor(RGB(255, 255, 255)).SetFontSize(12).SetFontBold(TRUE).SetTextColor(
      RGB(102, 102, 102));

  if (CSkinButton* bright = Button(IDC_BRIGHT)) {
    bright->m_bText = true;
    bright->m_nAlign = 4;
    bright->m_nFontSize = 11;
    bright->m_crText = RGB(0, 0, 0);
  }
  auto* hue = Item<CRangeSlider>(IDC_HUE_RANGE);
  auto* sat = Item<CRangeSlider>(IDC_SATURATION_RANGE);
  hue->SetChannelBitmaps(10264, 10267, FALSE, 0xFF000000, 0, 0);
  hue->SetThumbBitmaps(10286, 10287, FALSE, 0xFF000000, 0, 0);
  hue->SetFocusRectShown(FALSE);
  // The hue slider counts degrees and the saturation slider percent, the units OnHsiChange and
  // OnRangeSlider convert from and to. The full ranges set here are replaced at the end of the
  // method by the stored key.
  hue->SetRange(0, 360);
  hue->SetLowPos(0);
  hue->SetHighPos(360);
  hue->SetMinGap(16);
  hue->EnableDrag(TRUE);
  sat->SetChannelBitmaps(10265, 10266, FALSE, 0xFF000000, 0, 0);
  sat->SetThumbBitmaps(10285, 10288, FALSE, 0xFF000000, 0, 0);
  sat->SetFocusRectShown(FALSE);
  sat->SetVertical(TRUE);
  sat->SetRange(0, 100);
  sat->SetLowPos(0);
  sat->SetHighPos(100);
  sat->SetMinGap(16);
  sat->EnableDrag(TRUE);

  auto* fade = Item<QCheckBox>(IDC_FADE_IN_OUT);
  fade->setChecked(true);
  fade->setText(ZtLoadString(IDS_FADE_IN_OUT));
  m_controls.value(IDC_ONE_STEP)->hide();

  Item<CTextLabel>(IDC_FRAME_LABEL)->SetBkColor(RGB(154, 154, 154)).SetFontSize(11).SetFontBold(FALSE).SetFontName(
      ZtLoadString(IDS_DIALOG_FONT)).SetTextColor(RGB(0, 0, 0));
  Item<CTextLabel>(IDC_TOTAL_LABEL)->SetBkColor(RGB(203, 203, 203)).SetFontSize(11).SetFontBold(FALSE).SetTextColor(
      RGB(0, 0, 0));

  auto* hsi = Item<CHsiRangeBox>(IDC_HSI_BOX);
  hsi->SetCursors(20084, 20084);
  hsi->SetColor(RGB(212, 208, 200));
  // The stored key decides the first position of the box and both sliders, so all three agree from
  // the start. Hue goes from degrees to percent for the box: 90 becomes 90 * 100 / 360 = 25.
  const live::KeyRange key = m_live->KeyRange();
  hsi->SetLeftPercent(key.hueLow * 100 / 360);
  hsi->SetTopPercent(key.satLow * 100);
  hsi->SetRightPercent(key.hueHigh * 100 / 360);
  hsi->SetBottomPercent(key.satHigh * 100);
  // The centre is the midpoint of the edges, so the four edges have to be set first. Edges at 20
  // and 60 give 40.
  hsi->SetCenterPercent(static_cast<float>((hsi->GetLeftPercent() + hsi->GetRightPercent()) / 2),
                        static_cast<float>((hsi->GetTopPercent() + hsi->GetBottomPercent()) / 2));
  hue->SetLowPos(static_cast<int>(key.hueLow));
  hue->SetHighPos(static_cast<int>(key.hueHigh));
  sat->SetLowPos(static_cast<int>(key.satLow * 100));
  sat->SetHighPos(static_cast<int>(key.satHigh * 100));

  // State 2 marks the active button of the pair: the window starts in camera mode.
  Button(IDC_CAMERA_MODE)->SetState(2);
  Button(IDC_FRAME_MODE)->SetState(0);
}

// --- Painting -------------------------------------------------------------------

QFont CStudioMainDlg::MakeFont(int pixelHeight, int weight) const {
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  // The size is in pixels, not points, so the text keeps fitting the painted skin, whose pieces
  // have fixed pixel sizes. The style hint matters when the named font is not installed.
  f.setPixelSize(pixelHeight);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Height and weight are both remembered, and each setter rebuilds the font from the two. They can
// be called in either order.
void CStudioMainDlg::SetFontHeight(int height) {
  m_nFontHeight = height;
  m_dialogFont = MakeFont(height, m_bFontBold ? 700 : 400);
}

void CStudioMainDlg::SetFontBold(BOOL bold) {
  m_bFontBold = bold != 0;
  m_dialogFont = MakeFont(m_nFontHeight, m_bFontBold ? 700 : 400);
}

void CStudioMainDlg::DrawPiece(QPainter& dc, int piece, int x, int y, int w, int h) const {
  const QImage& img = m_skin[piece];
  // Width and height cut a part out of the picture and do not scale it. For a missing picture
  // nothing is drawn and the grey ground shows.
  if (!img.isNull()) dc.drawImage(QPoint(x, y), img, QRect(0, 0, w, h));
}

QString CStudioMainDlg::PreviewCaptionText() const {
  // A notice comes before everything else. In camera mode there is no frame count, and the empty
  // result makes PaintSkin show the status text in the same place.
  if (!m_strPreviewNotice.isEmpty()) return m_strPreviewNotice;
  if (m_camera->m_bCameraMode) return QString();
  const int fps = m_storyboard->FrameRate();
  // The small 0.05 makes up for rounding errors but does not round up: at 10 frames a second,
  // 0.4999 s gives 5 and 0.59 s still gives 5. The total is rounded to the nearest frame instead.
  int current = static_cast<int>(m_playback->GetPosition() * fps + 0.05);
  const int total = static_cast<int>(m_playback->GetDuration() * fps + 0.5);
  // With nothing loaded the caption counts 0 of 0, since 1 is added to -1 below.
  if (total == 0) current = -1;
  // At the very end the position equals the duration. With 20 frames, 20 is brought back to 19 and
  // shown as 20 of 20, not 21 of 20.
  if (current >= total) current = total - 1;
  const QString format = ZtLoadString(IDS_PREVIEW_FRAME_OF_FRAMES);
  // The text comes from the resources, so it is checked for two whole numbers before it is used as
  // a format. A text that does not match gives an empty caption.
  if (!ZtFormatMatches(format, "dd")) return QString();
  return ZtFormat(format.toUtf8().constData(), current + 1, total);
}

QString CStudioMainDlg::StatusText() const {
  const QString& info = m_camera->m_strFrameInfo;
  // The camera's information is shown only in camera mode with the controls unlocked. During a
  // locked operation the storyboard's status takes its place.
  if (!m_bUiLocked && m_camera->m_bCameraMode && !info.isEmpty()) return info;
  return m_storyboard->m_strStatus;
}

QString CStudioMainDlg::TitleText() const {
  const std::string& path = m_storyboard->Project().m_strProjectPath;
  return path.empty() ? ZtLoadString(IDS_UNTITLED) : QString::fromStdString(CStoryboard::GetFileNameOfPath(path));
}

void CStudioMainDlg::paintEvent(QPaintEvent*) {
  if (isMinimized()) return;
  QPainter dc(this);
  PaintSkin(dc);
}

void CStudioMainDlg::PaintSkin(QPainter& target) {
  m_bPlaceholderDrawn = 0;
  const int W = width(), H = height();
  // Everything is drawn into this image and copied to the window in one go, so the layers do not
  // flicker. It is one pixel shorter than the window.
  QImage off(W, H - 1, QImage::Format_RGB32);
  off.fill(QColor(128, 128, 128));
  QPainter dc(&off);
  // R and B lie just past the last column and row of the preview area. The control bar pieces
  // further down are placed from R and so follow the preview's width.
  const int R = m_layout.previewArea.x() + m_layout.previewArea.width();
  const int B = m_layout.previewArea.y() + m_layout.previewArea.height();

  DrawPiece(dc, kBgTopLeft, 0, 0, 8, 33);
  DrawPiece(dc, kBgTopTitle, 8, 0, 275, 33);
  // The strip repeats every 10 pixels and may run past its end. At a width of 1020 the last tile
  // starts at 872 and reaches 882; the menu piece drawn next starts at 874 and covers the rest.
  // The order of these calls therefore matters.
  for (int x = 282; x < W - 146; x += 10) DrawPiece(dc, kBgTopCenter, x, 0, 10, 33);
  DrawPiece(dc, kBgTopMenu, W - 146, 0, 138, 33);
  DrawPiece(dc, kBgTopRight, W - 8, 0, 8, 33);
  // The side strips run past H - 213 in the same way. The control bar pieces, drawn afterwards,
  // cover the excess.
  for (int y = 33; y < H - 213; y += 10) {
    DrawPiece(dc, kBgLeft, 0, y, 8, 10);
    DrawPiece(dc, kBgCenter, W - 370, y, 9, 10);
    DrawPiece(dc, kBgRight, W - 8, y, 8, 10);
  }
  DrawPiece(dc, kBgControl1, 0, H - 213, 8, 46);
  DrawPiece(dc, kBgControl2, 8, H - 213, 295, 46);
  for (int x = 303; x < R - 310; x += 10) DrawPiece(dc, kBgControl3, x, H - 213, 10, 46);
  DrawPiece(dc, kBgControl4, R - 309, H - 213, 310, 46);
  DrawPiece(dc, kBgControl7, W - 370, H - 213, 362, 46);
  DrawPiece(dc, kBgControl8, W - 8, H - 213, 8, 46);
  DrawPiece(dc, kBgStoryboard1, 0, H - 168, 8, 156);
  DrawPiece(dc, kBgStoryboard2, 9, H - 165, 112, 152);
  DrawPiece(dc, kBgStoryboard3, W - 8, H - 168, 8, 156);
  DrawPiece(dc, kBgBottomLeft, 0, H - 12, 8, 11);
  for (int x = 8; x < W - 11; x += 10) DrawPiece(dc, kBgBottomCenter, x, H - 12, 10, 11);
  DrawPiece(dc, kBgBottomRight, W - 8, H - 12, 8, 11);

  const QRect& area = m_layout.previewArea;
  // One pixel larger than the preview on each side, which leaves a thin black border around the
  // picture.
  dc.fillRect(ZtRectLTRB(area.x() - 1, area.y() - 1, R + 1, B + 1), Qt::black);
  dc.setPen(Qt::black);
  dc.setBrush(Qt::NoBrush);
  // A rectangle drawn with a one-pixel pen comes out one pixel wider and higher than its QRect.
  // Taking 1 off puts the last line at r - 1 and b - 1, so r and b are exclusive.
  auto frame = [&](int l, int t, int r, int b) { dc.drawRect(QRect(l, t, r - l - 1, b - t - 1)); };
  frame(8, H - 166, 121, H - 13);
  frame(8, H - 166, W - 9, H - 13);
  frame(W - 361, 34, W - 8, H - 214);

  // Text too long for its rectangle is shortened with an ellipsis, so a long file name cannot run
  // into the neighbouring pieces.
  auto centred = [&](const QRect& r, const QString& text) {
    dc.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, dc.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
  };
  dc.setFont(MakeFont(11, 500));
  // Both texts are kept as they were at this paint, although only one is drawn: the caption, or
  // the status when the caption is empty.
  m_strCaptionShown = PreviewCaptionText();
  m_strStatusShown = StatusText();
  centred(m_layout.previewCaption, m_strCaptionShown.isEmpty() ? m_strStatusShown : m_strCaptionShown);

  dc.setFont(MakeFont(14, 700));
  DrawPiece(dc, kBackTitle, W - 360, 67, 351, 41);
  for (int y = 108; y < B - 20; y += 20) DrawPiece(dc, kBackMid, W - 360, y, 351, 20);
  DrawPiece(dc, kBackBottom, W - 360, B - 18, 351, 18);
  static const int kTabPictureHeight[4] = {345, 371, 267, 285};
  // The four tab pictures must stay consecutive from kSettingBack in tab order, with their heights
  // in the same order above. A tab number outside 0 to 3 draws none.
  if (m_nTab >= 0 && m_nTab <= 3) DrawPiece(dc, kSettingBack + m_nTab, W - 340, 120, 311, kTabPictureHeight[m_nTab]);
  dc.setPen(Qt::white);
  centred(ZtRectLTRB(240, 8, W - 240, 28), TitleText());
  dc.setPen(Qt::black);

  dc.setFont(MakeFont(13, 700));
  // The headings are painted text, not controls. Left and right are negative because the panel
  // sticks to the right edge: at a width of 1020, -323 and -48 become 697 and 972.
  struct Heading {
    int tab;
    UINT text;
    int l, t, r, b;  // l and r from the right edge
  };
  static const Heading kHeadings[] = {
      {0, IDS_CAPTURE_DEVICE, -323, 123, -48, 146}, {0, IDS_AUTO_CAPTURE, -323, 213, -48, 236},
      {0, IDS_GRID, -323, 303, -48, 326},
      {0, IDS_KEY_DRAWING, -323, 393, -48, 416}, {1, IDS_COLOR_MASK, -329, 123, -37, 146},
      {1, IDS_CAMERA, -329, 279, -199, 302},
      {1, IDS_BACKGROUND, -167, 279, -37, 302}, {3, IDS_BACKGROUND_MUSIC, -323, 123, -48, 146},
      {3, IDS_ADD_AUDIO, -323, 243, -48, 266},
      {3, IDS_AUDIO_RECORDING, -323, 333, -48, 356}};
  for (const Heading& h : kHeadings)
    if (h.tab == m_nTab)
      dc.drawText(ZtRectLTRB(W + h.l, h.t, W + h.r, h.b), Qt::AlignCenter | Qt::TextSingleLine, ZtLoadString(h.text));

  // The narration countdown and recording time belong to the audio tab.
  if (m_nTab == 3) m_narration->PaintRecordingArea(dc, m_layout.countdown);
  // The painter has to let go of the image before the image is drawn to the window.
  dc.end();
  target.drawImage(0, 0, off);
}

// --- Tabs -------------------------------------------------------------------------

namespace {
// ShowTab hides all of these before it shows one group. An id added to a group below must be added
// here too, or it would stay visible on the other tabs. Some ids here belong to no group and so
// remain hidden after ShowTab.
const int kHiddenByTabs[] = {IDC_CAMERA_COMBO, IDC_CAMERA_SETUP, IDC_FRAME_RATE, IDC_GRID, IDC_GRID_SLIDE, IDC_GRID_MIN,
                             IDC_GRID_MAX, IDC_BRIGHT, IDC_BRIGHTNESS_SLIDE, IDC_CONTRAST, IDC_CONTRAST_SLIDE,
                             IDC_MIRROR, IDC_FLIP, IDC_ADJUST_DEFAULT, IDC_CHROMA_KEY, IDC_CHROMA_BACKGROUND_OPEN,
                             IDC_CHROMA_BACKGROUND_VIEW, IDC_CHROMA_CAMERA_VIEW, IDC_HSI_BOX, IDC_HUE_RANGE,
                             IDC_SATURATION_RANGE, IDC_ANTIALIASED,
                             IDC_MASK_B, IDC_MASK_F, IDC_SHOW_MASK, IDC_MASK_CLEAR, IDC_ROTOSCOPE, IDC_ROTOSCOPE_OPEN,
                             IDC_ROTOSCOPE_VIEW, IDC_ROTO_SLIDE, IDC_BG_MUSIC_NAME, IDC_BG_MUSIC_OPEN,
                             IDC_BG_MUSIC_CLEAR,
                             IDC_FADE_IN_OUT, IDC_NARRATION_REC, IDC_NARRATION_STOP, IDC_NARRATION_SETUP,
                             IDC_ADD_AUDIO_PANEL, IDC_DEL_AUDIO, IDC_NARRATION_FRAME, IDC_AUTO_INTERVAL,
                             IDC_AUTO_PROGRESS, IDC_AUTO_CAPTURE, IDC_KEY_DRAWING,
                             IDC_FREELINE, IDC_LINE, IDC_CLEAR_STROKES, IDC_PEN};
// The index is the tab number, shared with kTabButtons, kTabTitles and the tab field of the
// painted headings: 0 camera, 1 chroma key, 2 rotoscope, 3 audio. A new order has to be made in
// all of them.
const std::vector<int> kTabGroups[4] = {
    {IDC_GRID, IDC_GRID_SLIDE, IDC_BRIGHTNESS_SLIDE, IDC_MIRROR, IDC_FLIP, IDC_ADJUST_DEFAULT, IDC_GRID_MIN,
     IDC_GRID_MAX, IDC_KEY_DRAWING, IDC_FREELINE, IDC_LINE, IDC_CLEAR_STROKES, IDC_PEN, IDC_AUTO_PROGRESS,
     IDC_AUTO_INTERVAL,
     IDC_AUTO_CAPTURE},
    {IDC_CHROMA_KEY, IDC_CHROMA_BACKGROUND_OPEN, IDC_CHROMA_BACKGROUND_VIEW, IDC_CHROMA_CAMERA_VIEW, IDC_HSI_BOX,
     IDC_HUE_RANGE, IDC_SATURATION_RANGE, IDC_ANTIALIASED, IDC_MASK_B, IDC_MASK_F, IDC_MASK_CLEAR},
    {IDC_ROTOSCOPE, IDC_ROTOSCOPE_OPEN, IDC_ROTOSCOPE_VIEW, IDC_ROTO_SLIDE},
    {IDC_BG_MUSIC_NAME, IDC_BG_MUSIC_OPEN, IDC_BG_MUSIC_CLEAR, IDC_FADE_IN_OUT, IDC_NARRATION_REC, IDC_NARRATION_STOP,
     IDC_NARRATION_SETUP, IDC_ADD_AUDIO_PANEL, IDC_DEL_AUDIO, IDC_NARRATION_FRAME}};
const int kTabButtons[4] = {IDC_TAB_SETTING, IDC_TAB_CHROMA_KEY, IDC_TAB_ROTOSCOPE, IDC_TAB_TOOLS};
const UINT kTabTitles[4] = {IDS_CAMERA, IDS_TAB_CHROMA_KEY, IDS_TAB_ROTOSCOPE, IDS_TAB_AUDIO};
}  // namespace

// Hides the controls of all tabs and then shows those of one, so it does not depend on which tab
// was open before. It also drops the active drawing tool, so calling it for the open tab is not
// without effect.
void CStudioMainDlg::ShowTab(int tab) {
  m_nTab = tab;
  for (int id : kHiddenByTabs)
    if (QWidget* w = m_controls.value(id)) w->hide();
  for (int i : {0, 1})
    if (CLevelMeterWnd* m = m_narration->Meter(i)) m->hide();
  // The tool buttons are reset together with the painter's tool and mask mode below; otherwise a
  // button could look pressed while no tool is active.
  for (int id : {IDC_TAB_SETTING, IDC_TAB_CHROMA_KEY, IDC_TAB_ROTOSCOPE, IDC_TAB_TOOLS, IDC_FREELINE, IDC_LINE,
                 IDC_MASK_B, IDC_MASK_F}) Button(id)->SetState(0);
  m_painter->m_nTool = TOOL_NONE;
  m_painter->m_nMaskMode = 0;
  // The panel's picture and headings come from PaintSkin, so hiding and showing controls would not
  // replace them. This asks for a repaint of that area.
  update(ZtRectLTRB(width() - 354, 106, width() - 13, 511));
  // A number outside 0 to 3 leaves the panel empty, with no tab button lit.
  if (tab < 0 || tab > 3) return;
  for (int id : kTabGroups[tab]) m_controls.value(id)->show();
  if (tab == 0) m_controls.value(IDC_GRID_MAX)->setEnabled(true);
  if (tab == 3) {
    for (int i : {0, 1})
      if (CLevelMeterWnd* m = m_narration->Meter(i)) m->show();
  }
  Button(kTabButtons[tab])->SetState(2);
  m_lblTabTitle->SetText(ZtLoadString(kTabTitles[tab]));
}

void CStudioMainDlg::OnTab(int tab) {
  // Tool Help is tested before the open-tab check, so the tab that is already showing can be
  // explained too. The tab does not change in that case.
  if (m_bToolHelp) {
    RunToolHelp(ToolHelpMode(kTabButtons[tab]));
    return;
  }
  // A click on the open tab must not reach ShowTab, which would switch off the tool in use.
  if (tab == m_nTab) return;
  ShowTab(tab);
  FocusTimeline();
}

// Called after many commands to take the focus away from buttons and text fields. With the focus
// in a text field, the arrow keys and Delete would go to the text instead of the frames.
void CStudioMainDlg::FocusTimeline() {
  if (m_wndTimeline) m_wndTimeline->setFocus(Qt::OtherFocusReason);
}

// --- Popups and tooltips -------------------------------------------------------------

void CStudioMainDlg::OnMenu() {
  if (m_camera->m_bCapturing) return;
  if (m_pMenuProject) {
    const bool frames = m_storyboard->Timeline().GetClipTrack()->GetCount() > 0;
    // Goes through submenus as well. It is a std::function because a lambda cannot call itself by
    // name.
    std::function<void(QMenu*)> mark = [&](QMenu* menu) {
      for (QAction* a : menu->actions()) {
        if (a->menu()) mark(a->menu());
        const int id = a->data().toInt();
        // Exports need at least one clip, so these entries are greyed out while the track is
        // empty. The state is worked out anew each time the menu opens.
        if (id == ID_EXPORT_WMV || id == ID_EXPORT_AVI || id == ID_EXPORT_MPEG1_OLD || id == ID_EXPORT_MPEG1 || id == ID_EXPORT_MPEG2 || id == ID_EXPORT_YOUTUBE)
          a->setEnabled(frames);
      }
    };
    mark(m_pMenuProject);
    UpdateRecentProjectMenu();
    QWidget* b = m_controls.value(IDC_MENU);
    // popup() returns at once, so the focus call below runs while the menu is still open.
    m_pMenuProject->popup(b->mapToGlobal(QPoint(0, b->height())));
  }
  FocusTimeline();
}

// Rebuilds the recent projects in the menu just before it is shown. Old entries are found by the
// ids in their data, so the separator's id must stay directly above the four project ids.
void CStudioMainDlg::UpdateRecentProjectMenu() {
  if (!m_pMenuProject) return;
  QAction* exit = nullptr;
  // actions() returns a copy of the list, so entries can be removed and deleted inside the loop.
  for (QAction* a : m_pMenuProject->actions()) {
    const int id = a->data().toInt();
    if (id >= ID_RECENT_PROJECT_1 && id <= ID_RECENT_PROJECT_SEPARATOR) {
      m_pMenuProject->removeAction(a);
      delete a;
    } else if (id == ID_APP_EXIT) {
      exit = a;
    }
  }
  const std::vector<std::string>& recent = m_storyboard->Project().RecentProjects();
  // There are four command ids, so no more than four projects are listed, however long the stored
  // list is.
  for (size_t i = 0; i < recent.size() && i < 4; ++i) {
    const int id = ID_RECENT_PROJECT_1 + static_cast<int>(i);
    auto* a = new QAction(QString("%1 %2").arg(i + 1).arg(QString::fromStdString(recent[i])), m_pMenuProject);
    a->setData(id);
    // The queued connection runs the command later from the event loop, not inside the action's
    // own signal. The id is captured by value because the loop variable is gone by then.
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    // Each entry goes in front of Exit, which keeps them in list order, with the separator
    // following last. If the menu has no Exit entry, the null pointer makes Qt append them at the
    // end.
    m_pMenuProject->insertAction(exit, a);
  }
  if (!recent.empty()) {
    QAction* separator = m_pMenuProject->insertSeparator(exit);
    separator->setData(ID_RECENT_PROJECT_SEPARATOR);
  }
}

void CStudioMainDlg::OnInfo() {
  if (m_pMenuHelp) {
    QWidget* b = m_controls.value(IDC_INFO);
    // Lines up the menu's right edge 50 pixels to the right of the button. With the button ending
    // at 900 and a menu 160 wide, it opens at 950 - 160 = 790.
    const QPoint corner = b->mapToGlobal(QPoint(b->width() + 50, b->height()));
    m_pMenuHelp->popup(QPoint(corner.x() - m_pMenuHelp->sizeHint().width(), corner.y()));
  }
  FocusTimeline();
}

// Gives each control listed its tip, where one text may serve several controls. It has to run
// after the controls are created: ids not found in m_controls are skipped and are not tried again.
void CStudioMainDlg::InitToolTips() {
  m_bToolTips = TRUE;
  static const struct {
    UINT text;
    std::initializer_list<int> ids;
  } kTips[] = {
      {IDS_TOOLTIP_REPEAT_ON, {IDC_ONE_STEP}}, {IDS_TOOLTIP_REPEAT_OFF, {IDC_REPEAT}},
      {IDS_TOOLTIP_CAPTURE, {IDC_CAPTURE}}, {IDS_TOOLTIP_PLAY, {IDC_PLAY}}, {IDS_TOOLTIP_PAUSE, {IDC_PAUSE}},
      {IDS_TOOLTIP_PREVIOUS_FRAME, {IDC_PREV}},
      {IDS_TOOLTIP_NEXT_FRAME, {IDC_NEXT}}, {IDS_TOOLTIP_FIRST_FRAME, {IDC_FIRST}},
      {IDS_TOOLTIP_LAST_FRAME, {IDC_LAST}}, {IDS_TOOLTIP_AUTO_CAPTURE_BUTTON, {IDC_AUTO_CAPTURE}},
      {IDS_TOOLTIP_START_RECORDING, {IDC_NARRATION_REC}}, {IDS_TOOLTIP_STOP_RECORDING, {IDC_NARRATION_STOP}},
      {IDS_ADD_AUDIO, {IDC_ADD_AUDIO, IDC_ADD_AUDIO_PANEL}}, {IDS_TOOLTIP_CAPTURE_MODE, {IDC_CAMERA_MODE}},
      {IDS_TOOLTIP_PREVIEW_MODE, {IDC_FRAME_MODE}}, {IDS_TOOLTIP_SMALL_THUMBNAILS, {IDC_ZOOM_SMALL}},
      {IDS_TOOLTIP_MEDIUM_THUMBNAILS, {IDC_ZOOM_MEDIUM}},
      {IDS_TOOLTIP_LARGE_THUMBNAILS, {IDC_ZOOM_LARGE}}, {IDS_TOOLTIP_ADD_INTRO_TITLE, {IDC_ADD_TITLE}},
      {IDS_TOOLTIP_ADD_ENDING_TITLE, {IDC_END_TITLE}}, {IDS_TOOLTIP_IMPORT_IMAGES, {IDC_ADD_IMAGE}},
      {IDS_TOOLTIP_DELETE_FRAMES, {IDC_DEL_IMAGE}}, {IDS_TOOLTIP_IMPORT_CHROMA_KEY, {IDC_IMPORT_CHROMA_IMAGE}},
      {IDS_TOOLTIP_HELP, {IDC_HELP}}, {IDS_TOOLTIP_INFO, {IDC_INFO}}, {IDS_TOOLTIP_MINIMIZE, {IDC_MINIMIZE}},
      {IDS_TOOLTIP_MAXIMIZE, {IDC_MAXIMIZE}}, {IDS_TOOLTIP_NORMALIZE, {IDC_RESTORE}}, {IDS_TOOLTIP_CLOSE, {IDC_CLOSE}},
      {IDS_TOOLTIP_PROJECT, {IDC_MENU}}, {IDS_CAMERA, {IDC_TAB_SETTING}}, {IDS_TAB_CHROMA_KEY, {IDC_TAB_CHROMA_KEY}},
      {IDS_TAB_ROTOSCOPE, {IDC_TAB_ROTOSCOPE}}, {IDS_TAB_AUDIO, {IDC_TAB_TOOLS}}, {IDS_TOOLTIP_MIRROR, {IDC_MIRROR}},
      {IDS_TOOLTIP_FLIP, {IDC_FLIP}}, {IDS_TOOLTIP_DEFAULT, {IDC_ADJUST_DEFAULT}},
      {IDS_TOOLTIP_SOFTEN_IMAGE, {IDC_ANTIALIASED}}, {IDS_TOOLTIP_TRANSPARENCY, {IDC_ONION_SLIDE}},
      {IDS_TOOLTIP_BRIGHTNESS, {IDC_BRIGHTNESS_SLIDE}}, {IDS_TOOLTIP_ROTOSCOPE_ADJUSTMENT, {IDC_ROTO_SLIDE}},
      {IDS_TOOLTIP_GRID_ADJUSTMENT, {IDC_GRID_SLIDE}}, {IDS_TOOLTIP_HUE, {IDC_HUE_RANGE}},
      {IDS_TOOLTIP_SATURATION, {IDC_SATURATION_RANGE}},
      {IDS_TOOLTIP_SETUP, {IDC_CAMERA_SETUP, IDC_PEN, IDC_NARRATION_SETUP}},
      {IDS_OPEN_FILE, {IDC_CHROMA_BACKGROUND_OPEN, IDC_ROTOSCOPE_OPEN, IDC_BG_MUSIC_OPEN}},
      {IDS_TOOLTIP_DELETE_AUDIO, {IDC_DEL_AUDIO}}, {IDS_TOOLTIP_SHOW_HIDE, {IDC_GRID, IDC_KEY_DRAWING, IDC_SHOW_MASK}},
      {IDS_TOOLTIP_CLEAR, {IDC_MASK_CLEAR, IDC_CLEAR_STROKES, IDC_BG_MUSIC_CLEAR}},
      {IDS_TOOLTIP_FREELINE, {IDC_FREELINE}}, {IDS_TOOLTIP_LINE, {IDC_LINE}},
      {IDS_TOOLTIP_PRESERVE_BACKGROUND, {IDC_MASK_F}}, {IDS_TOOLTIP_MASK_AREA, {IDC_MASK_B}}};
  // The paragraph tag makes Qt treat the tip as rich text, which is what allows wrapping. The text
  // is escaped for that reason, so a < or & in it shows as written.
  for (const auto& tip : kTips) {
    // Long tips wrap at about 200 pixels.
    const QString text = "<p style='max-width:200px'>" + ZtLoadString(tip.text).toHtmlEscaped() + "</p>";
    for (int id : tip.ids)
      if (QWidget* w = m_controls.value(id)) w->setToolTip(text);
  }
}
