// The main window's commands, keyboard shortcuts, Tool Help mode and
// control states.
#include <app/CameraCommands.h>
#include <app/ControlStates.h>
#include <app/KeyRules.h>
#include <app/SettingsDlg.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>
#include <app/ToolHelpDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <render/ExportCommands.h>
#include <storyboard/AudioClips.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>
#include <storyboard/UploaderLink.h>

#include <controls/SkinButton.h>
#include <controls/Sliders.h>
#include <controls/HsiRangeBox.h>
#include <controls/ImagePreviewBox.h>
#include <controls/NumberPromptDlg.h>
#include <controls/PenSetupDlg.h>
#include <resources/ResourceIds.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRubberBand>
#include <QTextEdit>

// --- Commands -------------------------------------------------------------------

void CStudioMainDlg::OnCommand(int id, int code) {
  // Tool Help mode: a help-aware control shows its help instead of working.
  if (m_bToolHelp && code == 0) {
    // Mode 0 means the control has no help topic, so its command runs as usual even in Tool Help
    // mode. The four tab buttons are let through because OnTab makes its own Tool Help check.
    // Notifications with a code other than 0, such as a combo box selection, are not intercepted.
    const int mode = ToolHelpMode(id);
    if (mode && id != IDC_TAB_SETTING && id != IDC_TAB_CHROMA_KEY && id != IDC_TAB_ROTOSCOPE && id != IDC_TAB_TOOLS) {
      RunToolHelp(mode);
      FocusTimeline();
      return;
    }
  }
  CStoryboard& sb = *m_storyboard;
  CAudioClips& au = *m_audio;
  CCameraCommands& lv = *m_cameraCommands;
  CCameraCapture& cam = *m_camera;
  CPlayback& pl = *m_playback;
  CExportCommands& ex = *m_export;
  switch (id) {
    // The shell's own commands.
    case IDC_CLOSE: OnClose(); break;
    case ID_APP_EXIT: OnExit(); break;
    case ID_SETTINGS: OnSettings(); break;
    case IDC_MENU: OnMenu(); break;
    case IDC_INFO: OnInfo(); break;
    case IDC_TAB_SETTING: OnTabSetting(); break;
    case IDC_TAB_ROTOSCOPE: OnTabRotoscope(); break;
    case IDC_TAB_CHROMA_KEY: OnTabChromaKey(); break;
    case IDC_TAB_TOOLS: OnTabTools(); break;
    case IDC_MINIMIZE: OnMinimize(); break;
    case IDC_MAXIMIZE: OnMaximize(); break;
    case IDC_RESTORE: OnRestore(); break;
    case IDC_HELP: OnHelp(); break;
    // Storyboard and project.
    case ID_PROJECT_NEW: OnNewProject(); break;
    case ID_PROJECT_OPEN: sb.Project().OnOpenProject(); break;
    case ID_PROJECT_SAVE: sb.Project().OnSaveProject(); break;
    case ID_PROJECT_SAVE_AS: sb.Project().OnSaveProjectAs(); break;
    case ID_RECENT_PROJECT_1: case ID_RECENT_PROJECT_2: case ID_RECENT_PROJECT_3: case ID_RECENT_PROJECT_4: {
      // A recent project: the save prompt first, then that project.
      const size_t n = static_cast<size_t>(id - ID_RECENT_PROJECT_1);
      // The command ids are taken as consecutive, so ID_RECENT_PROJECT_3 gives n = 2. The range
      // test comes before the save prompt: an entry that is no longer in the list does nothing and
      // asks nothing.
      if (n < sb.Project().RecentProjects().size() && sb.Project().PromptSaveChanges()) sb.Project().OpenProject(sb.Project().RecentProjects()[n], false);
      break;
    }
    case ID_EDIT_IMPORT_IMAGES: sb.OnImportImageFiles(); break;
    case IDC_ADD_IMAGE: sb.OnImportImageFiles(); break;
    case ID_EDIT_CUT: sb.OnCutFrames(); break;
    case ID_EDIT_COPY: sb.OnCopyFrames(); break;
    case ID_EDIT_PASTE: sb.OnPasteFrames(); break;
    case ID_EDIT_DELETE: sb.OnDeleteFrames(); break;
    // Unlike ID_EDIT_DELETE, the button takes the focus when clicked, so it is handed back to the
    // timeline afterwards.
    case IDC_DEL_IMAGE:
      sb.OnDeleteFrames();
      FocusTimeline();
      break;
    case ID_EDIT_INSERT_BLANK: sb.OnInsertBlankFrame(); break;
    case ID_EDIT_PROPERTIES: sb.OnClipProperties(); break;
    // Titles and text.
    case ID_EDIT_ADD_INTRO_TITLE: sb.OnAddIntroTitle(); break;
    case ID_EDIT_ADD_ENDING_TITLE: sb.OnAddEndingTitle(); break;
    case IDC_ADD_TITLE: sb.OnAddTitle(); break;
    case IDC_END_TITLE: sb.OnEndTitle(); break;
    case ID_EDIT_ADD_TEXT: sb.OnAddText(); break;
    case ID_EDIT_DELETE_TITLE: sb.OnDeleteFrames(); break;
    case ID_EDIT_DELETE_TEXT: sb.OnDeleteText(); break;
    case IDC_FRAME_RATE:
      // Code 1 is the selection change; other notifications from this box must not reset the rate.
      // The storyboard takes the new rate before the timeline syncs, or the ruler would still show
      // the old times.
      if (code != 1) break;
      sb.OnFrameRateChange(Item<QComboBox>(IDC_FRAME_RATE)->currentIndex());
      if (m_wndTimeline) m_wndTimeline->Sync();  // the ruler's times follow the rate
      break;
    case IDC_ZOOM_SMALL: case IDC_ZOOM_MEDIUM: case IDC_ZOOM_LARGE:
      // Small, medium and large thumbnails.
      sb.Timeline().SetZoom(id == IDC_ZOOM_SMALL ? 50 : id == IDC_ZOOM_MEDIUM ? 75 : 100);
      if (m_wndTimeline) m_wndTimeline->update();
      break;
    // Audio clips and narration.
    case ID_EDIT_RECORD_AUDIO:
      // The countdown, the recording time and Stop are on the audio tab.
      if (m_nTab != 3) ShowTab(3);
      m_narration->OnRec();
      break;
    case ID_EDIT_ADD_AUDIO: case IDC_ADD_AUDIO_PANEL: au.OnAddAudioFile(); break;
    case IDC_ADD_AUDIO: au.OnAddAudio(); break;
    case ID_EDIT_DELETE_AUDIO: au.OnDeleteAudio(); break;
    case IDC_DEL_AUDIO: au.OnDelAudio(); break;
    case IDC_FADE_IN_OUT: au.OnFadeInOut(); break;
    case IDC_BG_MUSIC_OPEN: au.OnBackgroundMusicOpen(); break;
    case IDC_BG_MUSIC_CLEAR: au.OnBackgroundMusicClear(); break;
    case IDC_NARRATION_REC: m_narration->OnRec(); break;
    case IDC_NARRATION_STOP: m_narration->OnStop(); break;
    case IDC_NARRATION_SETUP: m_narration->OnSoundSetup(); break;
    // Playback and export.
    case IDC_PLAY: pl.OnPlay(); break;
    case IDC_PAUSE: pl.OnPause(); break;
    // MarkFrameAtPosition follows the step in these four commands because it works from the
    // position the step has just set.
    case IDC_FIRST: pl.OnFirst(); pl.MarkFrameAtPosition(); break;
    case IDC_PREV: pl.OnPrev(); pl.MarkFrameAtPosition(); break;
    case IDC_NEXT: pl.OnNext(); pl.MarkFrameAtPosition(); break;
    case IDC_LAST: pl.OnLast(); pl.MarkFrameAtPosition(); break;
    case IDC_REPEAT: pl.OnRepeat(); break;
    case IDC_ONE_STEP: pl.OnOneStep(); break;
    case ID_EXPORT_WMV: ex.OnExportWmv(); break;
    case ID_EXPORT_AVI: ex.OnExportAvi(); break;
    case ID_EXPORT_MPEG1_OLD: case ID_EXPORT_MPEG1: ex.OnExportMpeg1(); break;
    case ID_EXPORT_MPEG2: ex.OnExportMpeg2(); break;
    case ID_EXPORT_YOUTUBE: m_uploader->OnUpload(); break;
    // Camera.
    case IDC_CAPTURE: cam.OnCapture(); break;
    case IDC_AUTO_CAPTURE:
      // The interval is the one chosen in the list at the time of the start.
      if (!cam.m_bAutoCapture) cam.SetAutoIntervalSelection(Item<QComboBox>(IDC_AUTO_INTERVAL)->currentIndex());
      cam.OnAutoCapture();
      break;
    case IDC_CAMERA_MODE: cam.OnCameraMode(); break;
    case IDC_FRAME_MODE: lv.OnFrameMode(); break;
    case IDC_CAMERA_ONOFF: cam.OnCameraOnOff(); break;
    case IDC_CAMERA_SETUP: cam.OnCameraSetup(); break;
    case IDC_CAMERA_COMBO:
      if (code == 7) {
        // Dropped down: "None" and the cameras connected now.
        auto* list = Item<QComboBox>(IDC_CAMERA_COMBO);
        // clear() loses the current index, so it is read first. What survives the refill is the
        // position in the list, not the camera's name.
        const int selection = list->currentIndex();
        list->clear();
        list->addItems(cam.OnCameraDropDown());
        // The old index is held within the new list: with selection 3 and two entries left, min(3,
        // 1) picks entry 1. An earlier index of -1 becomes 0, the first entry.
        list->setCurrentIndex(std::max(0, std::min(selection, list->count() - 1)));
      } else if (code == 1) {
        cam.OnCameraSelChange(Item<QComboBox>(IDC_CAMERA_COMBO)->currentIndex());
      }
      break;
    case IDC_IMPORT_CHROMA_IMAGE: lv.OnImportChromaImage(); break;
    // Live tools.
    case IDC_BRIGHT: lv.OnBright(); break;
    case IDC_CONTRAST: lv.OnContrast(); break;
    case IDC_MIRROR: lv.OnMirror(); break;
    case IDC_FLIP: lv.OnFlip(); break;
    case IDC_ADJUST_DEFAULT: lv.OnDefault(); break;
    case IDC_GRID: lv.OnGrid(); break;
    case IDC_GRID_MIN: lv.OnGridMin(); break;
    case IDC_GRID_MAX: lv.OnGridMax(); break;
    case IDC_CHROMA_KEY: lv.OnChromaKey(); break;
    case IDC_CHROMA_BACKGROUND_OPEN: lv.OnOpenChromaBackground(); break;
    case IDC_MASK_F: lv.OnChromaKeyMode(); break;
    case IDC_MASK_B: lv.OnChromaKeyB(); break;
    case IDC_MASK_CLEAR: lv.OnChromaKeyClear(); break;
    case IDC_SHOW_MASK: lv.OnChromaKeyS(); break;
    case IDC_ANTIALIASED: lv.OnAntiAliased(); break;
    case IDC_ROTOSCOPE: lv.OnRotoscope(); break;
    case IDC_ROTOSCOPE_OPEN: lv.OnOpenRotoscopeImage(); break;
    case IDC_OVERLAY_MIN: lv.OnOverlayMin(); break;
    case IDC_OVERLAY_MAX: lv.OnOverlayMax(); break;
    case IDC_KEY_DRAWING: lv.OnKeyDrawing(); break;
    case IDC_FREELINE: lv.OnFreeline(); break;
    case IDC_LINE: lv.OnLine(); break;
    case IDC_CLEAR_STROKES: lv.OnClearMask(); break;
    case IDC_PEN: OnPen(); break;
    case ID_MASK_FREELINE: lv.OnMaskFreeline(); break;
    case ID_MASK_LINE: lv.OnMaskLine(); break;
    // Focus only.
    case IDC_AUTO_PROGRESS: case IDC_ONION_SLIDE: case IDC_ROTO_SLIDE: FocusTimeline(); break;
    case IDC_AUTO_INTERVAL: if (code == 5) FocusTimeline(); break;
    default:
      // The Help popup's commands belong to the application object.
      if (m_pApp) m_pApp->OnCommand(id);
      break;
  }
}

// --- Chroma-key range controls ---------------------------------------------------

namespace {
// The key range from the box's edges (percent of 360 degrees and of full saturation).
void TakeKeyRange(CCameraCommands& camera, const CHsiRangeBox& hsi) {
  // Left and right carry the hue, top and bottom the saturation, the same way round as LoadSkin
  // fills the box. The edges go over as percentages; the range read back from the live store is in
  // degrees and fractions.
  camera.OnHsiChange(static_cast<float>(hsi.GetLeftPercent()), static_cast<float>(hsi.GetRightPercent()),
                     static_cast<float>(hsi.GetTopPercent()), static_cast<float>(hsi.GetBottomPercent()));
}
}  // namespace

// Carries a change in the box to the camera commands and then to both sliders. The sliders are set
// from the range read back from the live store, not from the box, so they show what is in force.
// OnRangeSlider handles the opposite direction.
void CStudioMainDlg::OnHsiChange() {
  auto* hsi = Item<CHsiRangeBox>(IDC_HSI_BOX);
  if (!hsi) return;
  TakeKeyRange(*m_cameraCommands, *hsi);
  const live::KeyRange key = m_live->KeyRange();
  if (auto* hue = Item<CRangeSlider>(IDC_HUE_RANGE)) {
    hue->SetLowPos(static_cast<int>(key.hueLow));
    hue->SetHighPos(static_cast<int>(key.hueHigh));
  }
  // Saturation is stored as a fraction of 1 while the slider runs from 0 to 100, so 0.5 becomes
  // 50. The cast drops any decimals.
  if (auto* sat = Item<CRangeSlider>(IDC_SATURATION_RANGE)) {
    sat->SetLowPos(static_cast<int>(key.satLow * 100));
    sat->SetHighPos(static_cast<int>(key.satHigh * 100));
  }
}

// Moves the matching edge of the box while a slider thumb is dragged, and hands the range on when
// the thumb is let go. Messages from other sliders are ignored, as is everything when the box does
// not exist.
void CStudioMainDlg::OnRangeSlider(UINT message, int sliderId, int position) {
  auto* hsi = Item<CHsiRangeBox>(IDC_HSI_BOX);
  if (!hsi || (sliderId != IDC_HUE_RANGE && sliderId != IDC_SATURATION_RANGE)) return;
  // Two messages belong to the low thumb; any other message is treated as the high thumb.
  const bool low = message == WM_RANGE_LOW_MOVING || message == WM_RANGE_LOW_DONE;
  if (sliderId == IDC_HUE_RANGE) {
    // The hue slider counts degrees and the box percent of 360, so the factor is 100 / 360:
    // position 180 gives 50. The saturation slider already counts percent and needs no factor.
    const float percent = static_cast<float>(position * 0.2777778);
    low ? hsi->SetLeftPercent(percent) : hsi->SetRightPercent(percent);
  } else {
    low ? hsi->SetTopPercent(static_cast<float>(position)) : hsi->SetBottomPercent(static_cast<float>(position));
  }
  hsi->update();
  // During the drag the box alone follows. The camera commands get the new range once, at the end,
  // from all four edges of the box.
  if (message == WM_RANGE_LOW_DONE || message == WM_RANGE_HIGH_DONE)
    TakeKeyRange(*m_cameraCommands, *hsi);
}

// --- Keyboard ---------------------------------------------------------------------

bool CStudioMainDlg::HasTextFocus() const {
  QWidget* f = QApplication::focusWidget();
  // A text field in another window, such as an open dialog, does not count: the answer is about
  // this window's shortcuts.
  if (!f || f->window() != this) return false;
  if (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
      qobject_cast<QAbstractSpinBox*>(f))
    return true;
  // A combo box takes typed text only when it is editable. With the focus on a plain list, the
  // arrow keys and Delete still act on the frames.
  auto* combo = qobject_cast<QComboBox*>(f);
  return combo && combo->isEditable();
}

// Sees key presses before the widget they are meant for. Returning true ends the key there, false
// lets the widget have it. Keys for widgets of other windows are left alone, so dialogs keep their
// own Enter, Esc and arrows.
bool CStudioMainDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->window() == this) return PreTranslateKey(static_cast<QKeyEvent*>(e));
  }
  return QDialog::eventFilter(watched, e);
}

void CStudioMainDlg::keyPressEvent(QKeyEvent* e) {
  // What reaches the window itself has passed the shortcuts; Esc and Enter
  // never close it or press a default button.
  e->accept();
}

// Turns a key into an action through ZtDecideKey and carries it out. A false result means the key
// goes on to the focused widget; true means it is used up, even when the action did nothing.
bool CStudioMainDlg::PreTranslateKey(QKeyEvent* e) {
  // During an upload all keys are swallowed here, Esc included, so no shortcut can change the
  // project meanwhile.
  if (m_export->Uploading()) return true;
  const Qt::KeyboardModifiers mods = e->modifiers();
  // The fields are filled by position: key, Ctrl, Shift, Alt, text focus. Changing their order in
  // ZtKeyPress would silently mix up the modifiers, since four of them are bools.
  const ZtKeyPress press{e->key(), (mods & Qt::ControlModifier) != 0, (mods & Qt::ShiftModifier) != 0,
                         (mods & Qt::AltModifier) != 0, HasTextFocus()};
  CStoryboard& sb = *m_storyboard;
  switch (ZtDecideKey(press)) {
    case ZtKeyAction::PassOn: return false;
    case ZtKeyAction::Swallow: break;
    // Esc stops nothing directly. It clears m_bContinue, and the work in progress ends where it
    // looks at that flag.
    case ZtKeyAction::StopLongOperation: m_bContinue = FALSE; break;
    case ZtKeyAction::Capture:
      // Tested before anything else can run: pumping first would let a
      // queued Space start a second, nested capture.
      if (ZtSpaceMayCapture({m_bUiLocked != 0, m_camera->m_bAutoCapture, m_camera->m_bCapturing,
                             m_camera->m_bPreviewPainted}))
        m_camera->OnCapture();
      // A refused Space still ends in true below, so it does not go on to press whichever button
      // has the focus.
      break;
    case ZtKeyAction::SelectFirstFrame: sb.SelectFirstFrame(); break;
    case ZtKeyAction::SelectLastFrame: sb.SelectLastFrame(); break;
    case ZtKeyAction::SelectPrevFrame: sb.SelectPrevFrame(); break;
    case ZtKeyAction::SelectNextFrame: sb.SelectNextFrame(); break;
    case ZtKeyAction::DeleteFrames: sb.OnDeleteFrames(); break;
    case ZtKeyAction::SelectAllFrames: sb.SelectAllFrames(); break;
    case ZtKeyAction::BackgroundMusicVolume: m_audio->OnBackgroundMusicVolume(); break;
    case ZtKeyAction::CopyFrames: sb.OnCopyFrames(); break;
    case ZtKeyAction::ImportImageFiles: sb.OnImportImageFiles(); break;
    case ZtKeyAction::GoToFrame: GoToSpecificFrame(); break;
    case ZtKeyAction::NewProject: OnNewProject(); break;
    case ZtKeyAction::OpenProject: sb.Project().OnOpenProject(); break;
    case ZtKeyAction::SaveProject: sb.Project().OnSaveProject(); break;
    case ZtKeyAction::SaveProjectAs: sb.Project().OnSaveProjectAs(); break;
    case ZtKeyAction::PasteFrames: sb.OnPasteFrames(); break;
    case ZtKeyAction::CutFrames: sb.OnCutFrames(); break;
    case ZtKeyAction::Help:
      if (m_pApp) m_pApp->OnHelp();
      break;
  }
  // The storyboard calls above may have changed the timeline model, so the view is brought up to
  // date here for all of them. Keys that are passed on return earlier and skip this.
  SyncTimeline();
  return true;
}

// Refreshes the view when the model is marked dirty, and costs almost nothing otherwise. Code that
// changes the model must therefore set m_bDirty before calling this. The pointer tests allow calls
// while the window is still being built.
void CStudioMainDlg::SyncTimeline() {
  if (m_wndTimeline && m_storyboard && m_storyboard->Timeline().m_bDirty) m_wndTimeline->Sync();
}

void CStudioMainDlg::GoToSpecificFrame() {
  CGoToSpecificFrameDlg dlg;
  if (dlg.exec() != QDialog::Accepted || !m_wndTimeline) return;
  CTimelineModel& timeline = m_storyboard->Timeline();
  // The dialog counts frames from 1 and the track from 0. Numbers past the end go to the last
  // clip: with 12 clips, 50 becomes min(49, 11) = 11. An empty track gives -1, and the null test
  // below covers an index with no clip.
  const int index = std::min(dlg.m_nFrame - 1, timeline.GetClipTrack()->GetCount() - 1);
  CChartClip* clip = timeline.GetClipTrack()->GetClipAt(index);
  if (!clip) return;
  // The frame becomes the selection and, in frame view, the player's place.
  timeline.ClearSelection();
  timeline.Select(clip);
  timeline.ChangeScroll(clip);
  timeline.ShowFrameInfo_SelectedClip();
  // Without this mark the SyncTimeline call at the end would do nothing and the view would keep
  // its old selection.
  timeline.m_bDirty = true;
  // In camera mode the player is left untouched. In frame view it has to hold a preview before it
  // can seek, so an unloaded player is stopped and loaded first.
  if (!m_camera->m_bCameraMode) {
    if (!m_playback->PlayerLoaded()) {
      m_playback->StopPlayer();
      m_playback->LoadPreview();
    }
    m_playback->SeekToSelectedFrame();
  }
  SyncTimeline();
}

// --- Window drags by the body -----------------------------------------------------

// The size a corner drag ends at: (width - 10) and (height - 20) rounded to
// multiples of 5, remainders above 2 up; never below 1020 x 730.
QSize CStudioMainDlg::CornerDragSize(QPoint pointer) {
  // Rounds to the nearest value that lies a multiple of 5 above base. For widths, 1113 leaves a
  // remainder of 3 and goes up to 1115, while 1112 leaves 2 and goes down to 1110.
  auto round5 = [](int v, int base) {
    const int r = (v - base) % 5;
    return r > 2 ? v + 5 - r : v - r;
  };
  // The 12 pixels past the pointer and the lower limits match mouseMoveEvent, so the final size
  // differs from the last drag rectangle by the rounding at most. The limits also keep v - base
  // from going negative, where % would give a negative remainder.
  const int w = std::max(pointer.x() + 12, 1020), h = std::max(pointer.y() + 12, 730);
  return {std::max(round5(w, 10), 1020), std::max(round5(h, 20), 730)};
}

void CStudioMainDlg::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // The grip is the last 25 pixels both ways. A maximized window can be neither resized nor moved
  // with the mouse.
  if (e->button() == Qt::LeftButton && !m_bMaximized && at.x() >= width() - 25 && at.y() >= height() - 25) {
    // The bottom-right corner resizes: a drag rectangle until the button is let go.
    m_bResizing = true;
    setCursor(Qt::SizeFDiagCursor);
    // The band has no parent, so it is a window of its own that works in screen coordinates and
    // may reach outside this one. It is created at the first corner drag, then hidden and reused.
    if (!m_dragFrame) m_dragFrame = new QRubberBand(QRubberBand::Rectangle);
    m_dragFrame->setGeometry(frameGeometry());
    m_dragFrame->show();
    // Leaving here keeps the same press from also starting a window move, since the corner would
    // pass the next test too.
    QDialog::mousePressEvent(e);
    return;
  }
  // A press inside the preview area does not drag the window. While a drag lasts, m_bMovingWindow
  // in the live store is set as well; mouseReleaseEvent must clear both flags.
  if (e->button() == Qt::LeftButton && !m_bMaximized && !m_layout.previewArea.contains(at)) {
    m_bDragging = true;
    m_live->m_bMovingWindow = true;
    // The distance from the frame's corner to the pointer, kept for the whole drag so the window
    // does not jump. Pointer at (500, 300) and frame at (400, 280) give (100, 20); a pointer at
    // (510, 300) then moves the frame to (410, 280).
    m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(e);
}

void CStudioMainDlg::mouseMoveEvent(QMouseEvent* e) {
  if (m_bResizing && m_dragFrame) {
    const QPoint p = e->position().toPoint();
    // The top-left corner stays fixed and is converted to screen coordinates for the band. The
    // window itself keeps its size until the button is released.
    m_dragFrame->setGeometry(QRect(mapToGlobal(QPoint(0, 0)),
                                   QSize(std::max(p.x() + 12, 1020), std::max(p.y() + 12, 730))));
  }
  if (m_bDragging && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_dragOffset);
  QDialog::mouseMoveEvent(e);
}

void CStudioMainDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (m_bResizing) {
    m_bResizing = false;
    if (m_dragFrame) m_dragFrame->hide();
    setCursor(Qt::ArrowCursor);
    // The one real resize of a corner drag, so the controls are laid out once instead of at each
    // mouse move.
    resize(CornerDragSize(e->position().toPoint()));
  }
  if (m_bDragging) {
    m_bDragging = false;
    m_live->m_bMovingWindow = false;
  }
  QDialog::mouseReleaseEvent(e);
}

void CStudioMainDlg::mouseDoubleClickEvent(QMouseEvent* e) { QDialog::mouseDoubleClickEvent(e); }

void CStudioMainDlg::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // Repaints when the window becomes active, not when it loses activation.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized()) update();
}

// --- Tool Help ----------------------------------------------------------------------

int CStudioMainDlg::ToolHelpMode(int id) {
  // Gives the help topic of a control, or 0 for none; callers rely on 0 meaning that. Controls
  // explained together share a number, so the three mirror and flip buttons and the brightness
  // slider all give 11.
  switch (id) {
    case IDC_TAB_SETTING: return 10;
    case IDC_MIRROR: case IDC_FLIP: case IDC_ADJUST_DEFAULT: case IDC_BRIGHTNESS_SLIDE: return 11;
    case IDC_GRID: case IDC_GRID_MIN: case IDC_GRID_MAX: case IDC_GRID_SLIDE: return 12;
    case IDC_KEY_DRAWING: case IDC_FREELINE: case IDC_LINE: case IDC_CLEAR_STROKES: case IDC_PEN: return 13;
    case IDC_TAB_CHROMA_KEY: return 20;
    case IDC_CHROMA_BACKGROUND_OPEN: case IDC_MASK_F: case IDC_MASK_B: case IDC_MASK_CLEAR: case IDC_ANTIALIASED: return 21;
    case IDC_TAB_ROTOSCOPE: return 30;
    case IDC_TAB_TOOLS: return 40;
    default: return 0;
  }
}

// The mask pen's colour and width.
void CStudioMainDlg::OnPen() {
  // The dialog works on copies of the painter's colour and width. They are written back only after
  // it is accepted, so cancelling leaves the pen as it was.
  CPenSetupDlg dlg(this);
  dlg.m_strImageFolder = GetProgramFolder() + "/image/";
  dlg.m_crPen = m_painter->m_crPen;
  dlg.m_nWidth = m_painter->m_nPenWidth;
  if (dlg.exec() != QDialog::Accepted) return;
  m_painter->m_crPen = dlg.m_crPen;
  m_painter->m_nPenWidth = dlg.m_nWidth;
}

// Switches Tool Help mode on or off, so a second call undoes the first. The controls that have a
// help topic change their hover cursor, and the help button shows the mode by its state.
void CStudioMainDlg::OnHelp() {
  m_bToolHelp = !m_bToolHelp;
  // 20084 is the same number LoadSkin passes to SetHoverCursor, so leaving the mode brings back
  // the usual cursor.
  const UINT cursor = m_bToolHelp ? 20211 : 20084;
  for (auto it = m_controls.constBegin(); it != m_controls.constEnd(); ++it) {
    if (!ToolHelpMode(it.key())) continue;
    if (auto* b = qobject_cast<CSkinButton*>(it.value())) b->SetHoverCursor(cursor);
    if (auto* s = qobject_cast<CSkinSlider*>(it.value())) s->SetHoverCursor(cursor);
  }
  Button(IDC_HELP)->SetState(m_bToolHelp ? 2 : 0);
}

// Shows one help topic and then leaves Tool Help mode. Call it only while the mode is on: OnHelp
// toggles, so otherwise the mode would be switched on here.
void CStudioMainDlg::RunToolHelp(int mode) {
  {
    // The inner block destroys the dialog before OnHelp changes the cursors and the button.
    CToolHelpDlg dlg;
    dlg.m_nMode = mode;
    dlg.exec();
  }
  OnHelp();
}

// --- Control states ---------------------------------------------------------------------

void CStudioMainDlg::ApplyControlPlan(bool enable) {
  // The plan is chosen from the flags as they are at this moment. When one of them changes later,
  // the controls do not follow until a plan is applied again.
  const ZtControlFlags flags{m_camera->m_bCameraOn, m_live->m_bStillImage, m_camera->m_bAutoCapture,
                             m_cameraCommands->m_bBrightEnabled, m_live->m_bContrast};
  for (const ZtControlChange& c : enable ? ZtEnableControlsPlan(flags) : ZtDisableControlsPlan(flags)) {
    // Id 0 is no control but a marker in the plan: at that place the three groups with rules of
    // their own are refreshed. The timeline has a special id because it is kept in its own
    // pointer, which may be null.
    if (c.id == 0) {
      UpdateRotoscopeButton();
      UpdateChromaKeyControls();
      m_narration->UpdateRecordControls();
    } else if (c.id == kTimelineControlId) {
      if (m_wndTimeline) m_wndTimeline->setEnabled(c.enable);
    } else {
      EnableControl(c.id, c.enable);
    }
  }
}

// Lifts the lock set by DisableControls. The lock is a plain flag, not a count, so one call here
// ends several locks. The flag is changed before the plan is applied.
void CStudioMainDlg::EnableControls() {
  m_bUiLocked = 0;
  ApplyControlPlan(true);
}

// Besides disabling controls, the flag keeps Space from capturing and makes StatusText show the
// storyboard's status instead of the camera's frame information.
void CStudioMainDlg::DisableControls() {
  m_bUiLocked = 1;
  ApplyControlPlan(false);
}

void CStudioMainDlg::UpdateRotoscopeButton() { Button(IDC_ROTOSCOPE)->SetState(m_camera->m_bRotoscope ? 2 : 0); }

// Brings the mask controls in line with the key, the camera, the still image and the mask display.
// All the ids used here must exist in m_controls, since the two range sliders are updated without
// a null test.
void CStudioMainDlg::UpdateChromaKeyControls() {
  const ZtChromaKeyPlan plan =
      ZtChromaKeyControls({m_live->m_bChromaKey, m_camera->m_bCameraOn, m_live->m_bStillImage, m_painter->m_bShowMask});
  for (int id : {IDC_HSI_BOX, IDC_MASK_B, IDC_MASK_F, IDC_MASK_CLEAR}) EnableControl(id, plan.enable);
  // While the controls are disabled the show-mask button keeps the state it had.
  if (plan.enable) Button(IDC_SHOW_MASK)->SetState(plan.sButtonState);
  EnableControl(IDC_ANTIALIASED, plan.enable);
  for (int id : {IDC_SATURATION_RANGE, IDC_HUE_RANGE}) m_controls.value(id)->update();
  Button(IDC_CHROMA_KEY)->SetState(plan.chromaKeyState);
}

void CStudioMainDlg::FormatRecordingTime() {
  // The text is formatted first and then copied; the other way round m_strRecordTime would be one
  // update behind.
  m_narration->FormatRecordingTime();
  m_strRecordTime = m_narration->RecordTime();
}

QString CStudioMainDlg::GetProgramFolder() { return ZtProgramFolder(); }

// New Project: after the save prompt the storyboard starts empty and the
// Settings dialog comes up for the new project.
void CStudioMainDlg::OnNewProject() {
  // A false answer from the prompt stops everything, with the current project untouched. The
  // prompt must come before NewProject, which empties the storyboard.
  if (!m_storyboard->Project().PromptSaveChanges()) return;
  m_storyboard->Project().NewProject();
  CSettingsDlg dlg(this);
  // The result is ignored on purpose of order: the project is already new at this point, so
  // cancelling the settings does not bring the old one back.
  dlg.exec();
  FocusTimeline();
}

void CStudioMainDlg::OnSettings() {
  // Makes the same call as the IDC_CAMERA_MODE button before the dialog opens, so frame view is
  // left even if the settings are then cancelled.
  m_camera->OnCameraMode();
  CSettingsDlg dlg(this);
  dlg.exec();
}
