/*
 * Carries out the camera-side commands: a handler changes state in the live store, the painter or
 * the camera, then brings the window's buttons, sliders and panels into line through the control
 * links. Chroma key and the reference picture each go through one switch function that checks its
 * file first; opening a picture stores the path and then comes back to that switch. Onion skin and
 * reference share a single overlay strength in the store, so both percentages are remembered here
 * and the one in use is copied there. Commands that work on the live view call the camera's
 * OnCameraMode.
 */
#include <app/CameraCommands.h>

#include <host/FileNames.h>
#include <resources/ResourceIds.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

}  // namespace

CCameraCommands::CCameraCommands(IStudioHost& host, CLiveStore& store, ICaptureSink& sink,
                                 ICaptureControls& controls, CCameraCapture& camera, CLivePainter& painter)
    : m_host(host), m_store(store), m_sink(sink), m_controls(controls), m_camera(camera), m_painter(painter) {
  // This is only the starting folder for the picture dialogs: the background, still-image and
  // reference pickers share it, and it moves to the folder of the last picture chosen.
  m_strImageFolder = GetUserDataFolder();
}

// ---------------------------------------------------------------- view modes

void CCameraCommands::OnFrameMode() {
  // The mode cannot change while a capture is under way. When frame mode is already on, showing
  // the player is enough, as there is no live graph to stop.
  if (m_camera.m_bCapturing) return;
  if (!m_camera.m_bCameraMode) {
    m_sink.ShowPlayer(true);
    return;
  }
  m_camera.m_bCameraMode = false;
  m_host.SetControlText(IDC_CAMERA_ONOFF, QStringLiteral("->"));
  m_controls.SetButtonDown(IDC_CAMERA_MODE, false);
  m_controls.SetButtonDown(IDC_FRAME_MODE, true);
  // Tools and mask modes belong to the live picture, so their buttons and the painter's state are
  // dropped together. Key drawing keeps its own switch: SelectTool looks at it when a tool is next
  // chosen.
  for (int id : {IDC_LINE, IDC_FREELINE, IDC_MASK_F, IDC_MASK_B}) m_controls.SetButtonDown(id, false);
  m_painter.m_nTool = TOOL_NONE;
  m_painter.m_nMaskMode = 0;
  m_sink.ShowPlayer(true);
  m_camera.m_graph.Stop();
  m_sink.ShowPlayerAtSelectedFrame();
  m_camera.m_strFrameInfo.clear();
  m_controls.SetFrameInfo(QString());
  m_controls.FocusTimeline();
}

// ---------------------------------------------------------------- adjustments

void CCameraCommands::OnMirror() {
  // While a still image stands in for the camera, mirror, flip and brightness stay as they are;
  // the click then does no more than give the focus back to the timeline.
  if (!m_store.m_bStillImage) {
    m_store.m_bMirror = !m_store.m_bMirror;
    m_controls.SetButtonDown(IDC_MIRROR, m_store.m_bMirror);
  }
  m_controls.FocusTimeline();
}

void CCameraCommands::OnFlip() {
  if (!m_store.m_bStillImage) {
    m_store.m_bFlip = !m_store.m_bFlip;
    m_controls.SetButtonDown(IDC_FLIP, m_store.m_bFlip);
  }
  m_controls.FocusTimeline();
}

// Resets mirror, flip and brightness, each in the store and on its control, so that the two agree.
// Contrast is outside this reset and keeps both its switch and its value.
void CCameraCommands::OnDefault() {
  if (!m_store.m_bStillImage) {
    m_store.m_bMirror = false;
    m_store.m_bFlip = false;
    m_controls.SetButtonDown(IDC_MIRROR, false);
    m_controls.SetButtonDown(IDC_FLIP, false);
    m_store.m_nBrightness = 0;
    m_controls.SetSliderPos(IDC_BRIGHTNESS_SLIDE, 0);
  }
  m_controls.FocusTimeline();
}

// Switching this off only locks the slider; the brightness already set stays in the store and in
// effect. Contrast differs, as its on/off flag is itself kept in the store.
void CCameraCommands::OnBright() {
  m_bBrightEnabled = !m_bBrightEnabled;
  m_controls.SetButtonDown(IDC_BRIGHT, m_bBrightEnabled);
  m_host.EnableControl(IDC_BRIGHTNESS_SLIDE, m_bBrightEnabled);
  m_controls.FocusTimeline();
}

void CCameraCommands::OnContrast() {
  m_store.m_bContrast = !m_store.m_bContrast;
  m_controls.SetButtonDown(IDC_CONTRAST, m_store.m_bContrast);
  m_host.EnableControl(IDC_CONTRAST_SLIDE, m_store.m_bContrast);
}

void CCameraCommands::OnHScroll(int sliderId, int position) {
  switch (sliderId) {
    case IDC_ONION_SLIDE:
      // The onion value must be remembered before RotoscopeOff runs, because that copies
      // m_nOnionPercent into the overlay strength. A position of 130 is held to 100 in both
      // places.
      m_store.m_nOverlayPercent = m_nOnionPercent = std::clamp(position, 0, 100);
      m_camera.OnCameraMode();
      if (m_camera.m_bRotoscope) RotoscopeOff(true);
      break;
    case IDC_ROTO_SLIDE:
      if (m_camera.m_bRotoscope) {
        m_store.m_nOverlayPercent = m_nRotoPercent = std::clamp(position, 0, 100);
      } else {
        // Switching the reference on takes the slider's new position too.
        m_nRotoPercent = std::clamp(position, 0, 100);
        // With no reference file, Yes leads through the picture dialog to EnableRotoscope(true),
        // which applies the percentage just stored. Any other answer leaves the reference off but
        // keeps that percentage for later.
        if (!QFileInfo::exists(m_camera.m_strRotoPath)) {
          if (m_host.MessageBoxById(IDS_SELECT_REFERENCE_IMAGE, MB_YESNO) == IDYES) OnOpenRotoscopeImage();
        } else {
          // The reference is off in this branch, so the toggle can only switch it on, and it takes
          // over m_nRotoPercent as the overlay strength.
          OnRotoscope();
        }
      }
      break;
    case IDC_GRID_SLIDE:
      m_painter.m_nGridDivisions = live::GridDivisionsForSlider(std::clamp(position, 0, 100));
      // Moving the slider implies wanting the grid. OnGrid is a toggle, so it may be called only
      // while the grid is off; otherwise it would hide it.
      if (!m_painter.m_bGrid) OnGrid();
      m_camera.OnCameraMode();
      break;
    case IDC_BRIGHTNESS_SLIDE:
      if (!m_store.m_bStillImage) m_store.m_nBrightness = std::clamp(position, -128, 128);
      break;
    case IDC_CONTRAST_SLIDE:
      m_store.m_nContrast = std::clamp(position, -100, 100);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- chroma key

// Keying on needs the background file: the toggle offers its dialog, the
// plain form only says so. Off, the toggle also ends the mask mode.
void CCameraCommands::SwitchChromaKey(bool on, bool offerDialog) {
  if (on) {
    if (!QFileInfo::exists(m_camera.m_strChromaBgPath)) {
      // The chosen background comes back here through EnableChromaKey(true), which then finds the
      // file and finishes the switching; hence the plain return. If the file is still missing, the
      // plain form only shows its message, so the two functions cannot call each other endlessly.
      if (m_host.MessageBoxById(IDS_SELECT_BACKGROUND_IMAGE, offerDialog ? MB_OKCANCEL : MB_OK) == IDOK && offerDialog)
        OnOpenChromaBackground();
      return;
    }
    m_controls.SetButtonDown(IDC_CHROMA_KEY, true);
    m_store.m_bChromaKey = true;
    m_camera.OnCameraMode();
    m_controls.RefreshChromaControls();
    m_host.SetTimer(IDT_CHROMA_ON, 100);
    return;
  }
  m_controls.SetButtonDown(IDC_CHROMA_KEY, false);
  m_store.m_bChromaKey = false;
  if (offerDialog) {
    m_painter.m_nMaskMode = 0;
    m_controls.SetButtonDown(IDC_MASK_F, false);
    m_controls.SetButtonDown(IDC_MASK_B, false);
  }
  m_controls.RefreshChromaControls();
  m_host.SetTimer(IDT_CHROMA_OFF, 100);
}

void CCameraCommands::OnChromaKey() { SwitchChromaKey(!m_store.m_bChromaKey, true); }

void CCameraCommands::EnableChromaKey(bool on) { SwitchChromaKey(on, false); }

void CCameraCommands::OnOpenChromaBackground() {
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  // The path has to be stored before EnableChromaKey, which tests that very file. A cancelled
  // dialog returned above, leaving the earlier background and the key as they were.
  m_camera.m_strChromaBgPath = path;
  m_camera.OnCameraMode();
  EnableChromaKey(true);
  m_strImageFolder = QFileInfo(path).absolutePath();
}

void CCameraCommands::OnChromaKeyClear() { m_store.ClearKeyMask(); }

void CCameraCommands::OnChromaKeyS() {
  m_painter.m_bShowMask = !m_painter.m_bShowMask;
  m_controls.SetButtonDown(IDC_SHOW_MASK, m_painter.m_bShowMask);
  m_controls.RefreshChromaControls();
  m_controls.FocusTimeline();
}

void CCameraCommands::OnAntiAliased() {
  m_store.m_bAntiAliased = !m_store.m_bAntiAliased;
  m_controls.SetButtonDown(IDC_ANTIALIASED, m_store.m_bAntiAliased);
  if (m_store.m_bAntiAliased) m_store.ApplyAntiAliasedKeyNow();
}

// Works as a toggle: with a still image showing, the command ends it and asks for no file.
void CCameraCommands::OnImportChromaImage() {
  if (m_store.m_bStillImage) {
    m_camera.StopStillImage();
    return;
  }
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  int w, h;
  {
    // Width and height are read under one lock so that they belong to the same frame size. The
    // block ends before the picture is fitted, so the lock is not held during slow file work.
    CLiveStore::Guard lock(m_store);
    w = m_store.Width();
    h = m_store.Height();
  }
  const QString target = m_camera.m_strWorkFolder + QStringLiteral("/Capture/Import.bmp");
  // Each import uses the same file name, so after a failed fit the target is deleted; otherwise
  // the picture of an earlier import would be loaded as this one.
  if (!FitPictureFile(path, w, h, target)) QFile::remove(target);
  m_store.m_bStillImage = true;
  m_store.LoadStillImage(Local(target));
  m_store.ReprocessStillFrame();
  m_strImageFolder = QFileInfo(path).absolutePath();
  m_camera.OnCameraMode();
  m_controls.ShowTab(1);
  m_controls.EnableControls();
  m_host.SetTimer(IDT_STILL_IMAGE, 500);
}

// The edges arrive as percentages. Hue becomes degrees, so 25 gives 90 and 100 gives 360;
// saturation becomes a fraction, so 50 gives 0.5.
void CCameraCommands::OnHsiChange(float l, float r, float t, float b) {
  live::KeyRange k;
  k.hueLow = l * 3.6f;
  k.hueHigh = r * 3.6f;
  k.satLow = t * 0.01f;
  k.satHigh = b * 0.01f;
  m_store.SetKeyRange(k);
}

// ---------------------------------------------------------------- overlay

void CCameraCommands::RotoscopeOff(bool reload) {
  m_camera.m_bRotoscope = false;
  if (reload) m_camera.ReloadOnionSkin();
  m_controls.SetButtonDown(IDC_ROTOSCOPE, false);
  // Hands the shared overlay strength back to the onion skin. With onion at 40 and reference at
  // 70, the store goes from 70 to 40, while m_nRotoPercent keeps 70 for the next time.
  m_store.m_nOverlayPercent = m_nOnionPercent;
  m_host.SetTimer(IDT_ROTOSCOPE_OFF, 1);
}

// The reference on needs its file: the toggle offers its dialog, the plain
// form only says so. Off, the toggle reloads the onion skin.
void CCameraCommands::SwitchRotoscope(bool on, bool offerDialog) {
  if (!on) {
    RotoscopeOff(offerDialog);
    return;
  }
  if (!QFileInfo::exists(m_camera.m_strRotoPath)) {
    // As with the chroma background, a picture chosen here re-enters through
    // EnableRotoscope(true), so nothing is left to do after the call. In the plain form OK merely
    // closes the message.
    if (m_host.MessageBoxById(IDS_SELECT_REFERENCE_IMAGE,
                              offerDialog ? MB_OKCANCEL : MB_OK) == IDOK && offerDialog) OnOpenRotoscopeImage();
    return;
  }
  m_camera.m_bRotoscope = true;
  m_camera.OnCameraMode();
  m_controls.SetButtonDown(IDC_ROTOSCOPE, true);
  m_store.m_nOverlayPercent = m_nRotoPercent;
  m_host.SetTimer(IDT_ROTOSCOPE_ON, 1);
}

void CCameraCommands::OnRotoscope() { SwitchRotoscope(!m_camera.m_bRotoscope, true); }

void CCameraCommands::EnableRotoscope(bool on) { SwitchRotoscope(on, false); }

void CCameraCommands::OnOpenRotoscopeImage() {
  const QString path = m_controls.AskPictureFile(m_strImageFolder);
  if (path.isEmpty()) return;
  m_camera.m_strRotoPath = path;
  m_controls.ShowReferencePicture(path);
  EnableRotoscope(true);
  m_strImageFolder = QFileInfo(path).absolutePath();
}

void CCameraCommands::ResetForNewProject() {
  m_camera.StopStillImage();
  m_store.m_bAntiAliased = false;
  m_controls.SetButtonDown(IDC_ANTIALIASED, false);
  m_store.FreeOverlay();
  // The overlay has just been freed, so the reference goes off without a reload, which would bring
  // an onion skin back in the middle of the reset.
  if (m_camera.m_bRotoscope) RotoscopeOff(false);
  if (m_store.m_bChromaKey) EnableChromaKey(false);
  m_store.LoadChromaBackground(std::string());
  m_camera.m_strChromaBgPath.clear();
  m_camera.m_strRotoPath.clear();
  m_controls.ShowReferencePicture(QString());
  m_sink.KeyDrawingStrokes().clear();
  m_host.Repaint(IDC_LIVE_PREVIEW);
}

void CCameraCommands::OnOverlayMax() {
  m_store.m_nOverlayPercent = m_nOnionPercent = 100;
  m_controls.SetSliderPos(IDC_ONION_SLIDE, 100);
  if (m_camera.m_bRotoscope) RotoscopeOff(true);
}

void CCameraCommands::OnOverlayMin() {
  m_store.m_nOverlayPercent = m_nOnionPercent = 0;
  m_controls.SetSliderPos(IDC_ONION_SLIDE, 0);
  if (m_camera.m_bRotoscope) RotoscopeOff(true);
}

void CCameraCommands::OnFrameSelected() {
  // While the reference is on it occupies the overlay, so a newly selected frame must not replace
  // it. Switching the reference off with a reload fetches the onion skin then.
  if (m_camera.m_bCameraMode && !m_camera.m_bRotoscope) m_camera.ReloadOnionSkin();
}

// ---------------------------------------------------------------- drawing aids

void CCameraCommands::OnKeyDrawing() {
  m_painter.m_bKeyDrawing = !m_painter.m_bKeyDrawing;
  m_controls.SetButtonDown(IDC_KEY_DRAWING, m_painter.m_bKeyDrawing);
  m_controls.FocusTimeline();
}

// Line and Freeline: choose the tool (key drawing on with it); choosing it
// again turns key drawing on when it is off, else the tool off.
void CCameraCommands::SelectTool(int tool, int button, int otherButton) {
  // The two tool buttons exclude each other, so choosing one raises the other. Dropping a tool
  // leaves key drawing itself on: Line pressed twice from a fresh start ends with no tool but key
  // drawing active.
  m_camera.OnCameraMode();
  if (m_painter.m_nTool != tool) {
    m_painter.m_nTool = tool;
    m_controls.SetButtonDown(button, true);
    m_controls.SetButtonDown(otherButton, false);
    if (!m_painter.m_bKeyDrawing) OnKeyDrawing();
  } else if (!m_painter.m_bKeyDrawing) {
    OnKeyDrawing();
  } else {
    m_painter.m_nTool = TOOL_NONE;
    m_controls.SetButtonDown(button, false);
  }
}

void CCameraCommands::OnLine() { SelectTool(TOOL_LINE, IDC_LINE, IDC_FREELINE); }

void CCameraCommands::OnFreeline() { SelectTool(TOOL_FREELINE, IDC_FREELINE, IDC_LINE); }

void CCameraCommands::OnClearMask() {
  m_camera.OnCameraMode();
  {
    // The inner block limits the lock to clearing the strokes; it is released before SetModified
    // calls out to the storyboard.
    CLiveStore::Guard lock(m_store);
    m_sink.KeyDrawingStrokes().clear();
  }
  m_sink.SetModified();
}

void CCameraCommands::OnGrid() {
  m_painter.m_bGrid = !m_painter.m_bGrid;
  m_controls.SetButtonDown(IDC_GRID, m_painter.m_bGrid);
}

void CCameraCommands::OnGridMin() {
  m_camera.OnCameraMode();
  m_painter.m_nGridDivisions = 3;
  m_controls.SetSliderPos(IDC_GRID_SLIDE, 0);
  if (!m_painter.m_bGrid) OnGrid();
}

void CCameraCommands::OnGridMax() {
  m_camera.OnCameraMode();
  m_controls.SetSliderPos(IDC_GRID_SLIDE, 100);
  m_painter.m_nGridDivisions = live::GridDivisionsForSlider(100);
  if (!m_painter.m_bGrid) OnGrid();
}

// F and B: with chroma key on, the same mode again ends it; otherwise the
// Mask menu chooses the region kind for the mode.
void CCameraCommands::ChooseMaskMode(int mode, int button) {
  m_camera.OnCameraMode();
  if (!m_store.m_bChromaKey) return;
  if (m_painter.m_nMaskMode == mode) {
    m_painter.m_nMaskMode = 0;
    m_controls.SetButtonDown(button, false);
    return;
  }
  // The mode is only pending until a region kind is picked. Closing the menu without a choice
  // therefore leaves the current mode and both buttons unchanged, and SetRegionKind makes the
  // pending mode the real one.
  m_painter.m_nMaskModePending = mode;
  const int cmd = m_controls.PopupMaskMenu(button);
  if (cmd == ID_MASK_FREELINE) OnMaskFreeline();
  if (cmd == ID_MASK_LINE) OnMaskLine();
}

void CCameraCommands::OnChromaKeyMode() { ChooseMaskMode(2, IDC_MASK_F); }

void CCameraCommands::OnChromaKeyB() { ChooseMaskMode(3, IDC_MASK_B); }

void CCameraCommands::SetRegionKind(int kind) {
  m_painter.m_nRegionKindChoice = kind;
  m_painter.m_nMaskMode = m_painter.m_nMaskModePending;
  // Both buttons are derived from the mode just taken over, so a change from 2 to 3 raises F and
  // presses B in one go.
  m_controls.SetButtonDown(IDC_MASK_F, m_painter.m_nMaskMode == 2);
  m_controls.SetButtonDown(IDC_MASK_B, m_painter.m_nMaskMode == 3);
}

void CCameraCommands::OnMaskFreeline() { SetRegionKind(2); }

void CCameraCommands::OnMaskLine() { SetRegionKind(1); }
