// The main window's commands, keyboard shortcuts, Tool Help mode and
// control states.
#include <app/ControlStates.h>
#include <app/KeyRules.h>
#include <app/SettingsDlg.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>
#include <app/ToolHelpDlg.h>

#include <capture/CameraCapture.h>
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
    const int mode = ToolHelpMode(id);
    if (mode && id != 20178 && id != 20180 && id != 20179 && id != 20181) {
      RunToolHelp(mode);
      FocusTimeline();
      return;
    }
  }
  CStoryboard& sb = *m_storyboard;
  CAudioClips& au = *m_audio;
  CCameraCapture& lv = *m_camera;
  CCameraCapture& cam = *m_camera;
  CPlayback& pl = *m_playback;
  CExportCommands& ex = *m_export;
  switch (id) {
    // The shell's own commands.
    case 20176: OnClose(); break;
    case 57665: OnExit(); break;
    case 30007: OnSettings(); break;
    case 20175: OnMenu(); break;
    case 20190: OnInfo(); break;
    case 20178: OnTabSetting(); break;
    case 20179: OnTabRotoscope(); break;
    case 20180: OnTabChromaKey(); break;
    case 20181: OnTabTools(); break;
    case 20189: OnMinimize(); break;
    case 20240: OnMaximize(); break;
    case 20239: OnRestore(); break;
    case 20202: OnHelp(); break;
    // Storyboard and project.
    case 30004: OnNewProject(); break;
    case 30005: sb.Project().OnOpenProject(); break;
    case 30006: sb.Project().OnSaveProject(); break;
    case 30034: sb.Project().OnSaveProjectAs(); break;
    case 6100: case 6101: case 6102: case 6103: {
      // A recent project: the save prompt first, then that project.
      const size_t n = static_cast<size_t>(id - 6100);
      if (n < sb.Project().RecentProjects().size() && sb.Project().PromptSaveChanges()) sb.Project().OpenProject(sb.Project().RecentProjects()[n], false);
      break;
    }
    case 30015: sb.OnImportImageFiles(); break;
    case 20165: sb.OnImportImageFiles(); break;
    case 30016: sb.OnCutFrames(); break;
    case 30017: sb.OnCopyFrames(); break;
    case 30018: sb.OnPasteFrames(); break;
    case 30019: sb.OnDeleteFrames(); break;
    case 20184:
      sb.OnDeleteFrames();
      FocusTimeline();
      break;
    case 30020: sb.OnInsertBlankFrame(); break;
    case 30038: sb.OnClipProperties(); break;
    // Titles and text.
    case 30028: sb.OnAddIntroTitle(); break;
    case 30029: sb.OnAddEndingTitle(); break;
    case 20233: sb.OnAddTitle(); break;
    case 20234: sb.OnEndTitle(); break;
    case 30024: sb.OnAddText(); break;
    case 30030: sb.OnDeleteFrames(); break;
    case 30037: sb.OnDeleteText(); break;
    case 20186:
      if (code != 1) break;
      sb.OnFrameRateChange(Item<QComboBox>(20186)->currentIndex());
      if (m_wndTimeline) m_wndTimeline->Sync();  // the ruler's times follow the rate
      break;
    case 20196: case 20198: case 20197:
      // Small, medium and large thumbnails.
      sb.Timeline().SetZoom(id == 20196 ? 50 : id == 20198 ? 75 : 100);
      if (m_wndTimeline) m_wndTimeline->update();
      break;
    // Audio clips and narration.
    case 30025:
      // The countdown, the recording time and Stop are on the audio tab.
      if (m_nTab != 3) ShowTab(3);
      m_narration->OnRec();
      break;
    case 30026: case 20255: au.OnAddAudioFile(); break;
    case 20164: au.OnAddAudio(); break;
    case 30027: au.OnDeleteAudio(); break;
    case 20256: au.OnDelAudio(); break;
    case 20258: au.OnFadeInOut(); break;
    case 20222: au.OnBackgroundMusicOpen(); break;
    case 20113: au.OnBackgroundMusicClear(); break;
    case 20172: m_narration->OnRec(); break;
    case 20173: m_narration->OnStop(); break;
    case 20174: m_narration->OnSoundSetup(); break;
    // Playback and export.
    case 20167: pl.OnPlay(); break;
    case 20191: pl.OnPause(); break;
    case 20169: pl.OnFirst(); pl.MarkFrameAtPosition(); break;
    case 20170: pl.OnPrev(); pl.MarkFrameAtPosition(); break;
    case 20168: pl.OnNext(); pl.MarkFrameAtPosition(); break;
    case 20171: pl.OnLast(); pl.MarkFrameAtPosition(); break;
    case 20268: pl.OnRepeat(); break;
    case 20269: pl.OnOneStep(); break;
    case 30031: ex.OnExportWmv(); break;
    case 30032: ex.OnExportAvi(); break;
    case 30033: case 30039: ex.OnExportMpeg1(); break;
    case 30040: ex.OnExportMpeg2(); break;
    case 30041: m_uploader->OnUpload(); break;
    // Camera.
    case 20074: cam.OnCapture(); break;
    case 20075:
      // The interval is the one chosen in the list at the time of the start.
      if (!cam.m_bAutoCapture) cam.SetAutoIntervalSelection(Item<QComboBox>(20083)->currentIndex());
      cam.OnAutoCapture();
      break;
    case 20221: cam.OnCameraMode(); break;
    case 20223: cam.OnFrameMode(); break;
    case 20166: cam.OnCameraOnOff(); break;
    case 20218: cam.OnCameraSetup(); break;
    case 20185:
      if (code == 7) {
        // Dropped down: "None" and the cameras connected now.
        auto* list = Item<QComboBox>(20185);
        const int selection = list->currentIndex();
        list->clear();
        list->addItems(cam.OnCameraDropDown());
        list->setCurrentIndex(std::max(0, std::min(selection, list->count() - 1)));
      } else if (code == 1) {
        cam.OnCameraSelChange(Item<QComboBox>(20185)->currentIndex());
      }
      break;
    case 20243: lv.OnImportChromaImage(); break;
    // Live tools.
    case 20082: lv.OnBright(); break;
    case 20084: lv.OnContrast(); break;
    case 20086: lv.OnMirror(); break;
    case 20249: lv.OnFlip(); break;
    case 20250: lv.OnDefault(); break;
    case 20078: lv.OnGrid(); break;
    case 20192: lv.OnGridMin(); break;
    case 20193: lv.OnGridMax(); break;
    case 20216: lv.OnChromaKey(); break;
    case 20099: lv.OnOpenChromaBackground(); break;
    case 20109: lv.OnChromaKeyMode(); break;
    case 20110: lv.OnChromaKeyB(); break;
    case 20111: lv.OnChromaKeyClear(); break;
    case 20224: lv.OnChromaKeyS(); break;
    case 20247: lv.OnAntiAliased(); break;
    case 20217: lv.OnRotoscope(); break;
    case 20220: lv.OnOpenRotoscopeImage(); break;
    case 20194: lv.OnOverlayMin(); break;
    case 20195: lv.OnOverlayMax(); break;
    case 20092: lv.OnKeyDrawing(); break;
    case 20089: lv.OnFreeline(); break;
    case 20090: lv.OnLine(); break;
    case 20091: lv.OnClearMask(); break;
    case 20100: OnPen(); break;
    case 30035: lv.OnMaskFreeline(); break;
    case 30036: lv.OnMaskLine(); break;
    // Focus only.
    case 20088: case 20211: case 20215: FocusTimeline(); break;
    case 20083: if (code == 5) FocusTimeline(); break;
    default:
      // The Help popup's commands belong to the application object.
      if (m_pApp) m_pApp->OnCommand(id);
      break;
  }
}

// --- Chroma-key range controls ---------------------------------------------------

namespace {
// The key range from the box's edges (percent of 360 degrees and of full saturation).
void TakeKeyRange(CCameraCapture& camera, const CHsiRangeBox& hsi) {
  camera.OnHsiChange(static_cast<float>(hsi.GetLeftPercent()), static_cast<float>(hsi.GetRightPercent()),
                     static_cast<float>(hsi.GetTopPercent()), static_cast<float>(hsi.GetBottomPercent()));
}
}  // namespace

void CStudioMainDlg::OnHsiChange() {
  auto* hsi = Item<CHsiRangeBox>(20097);
  if (!hsi) return;
  TakeKeyRange(*m_camera, *hsi);
  const live::KeyRange key = m_live->KeyRange();
  if (auto* hue = Item<CRangeSlider>(20245)) {
    hue->SetLowPos(static_cast<int>(key.hueLow));
    hue->SetHighPos(static_cast<int>(key.hueHigh));
  }
  if (auto* sat = Item<CRangeSlider>(20246)) {
    sat->SetLowPos(static_cast<int>(key.satLow * 100));
    sat->SetHighPos(static_cast<int>(key.satHigh * 100));
  }
}

void CStudioMainDlg::OnRangeSlider(UINT message, int sliderId, int position) {
  auto* hsi = Item<CHsiRangeBox>(20097);
  if (!hsi || (sliderId != 20245 && sliderId != 20246)) return;
  const bool low = message == WM_RANGE_LOW_MOVING || message == WM_RANGE_LOW_DONE;
  if (sliderId == 20245) {
    const float percent = static_cast<float>(position * 0.2777778);
    low ? hsi->SetLeftPercent(percent) : hsi->SetRightPercent(percent);
  } else {
    low ? hsi->SetTopPercent(static_cast<float>(position)) : hsi->SetBottomPercent(static_cast<float>(position));
  }
  hsi->update();
  if (message == WM_RANGE_LOW_DONE || message == WM_RANGE_HIGH_DONE)
    TakeKeyRange(*m_camera, *hsi);
}

// --- Keyboard ---------------------------------------------------------------------

bool CStudioMainDlg::HasTextFocus() const {
  QWidget* f = QApplication::focusWidget();
  if (!f || f->window() != this) return false;
  if (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
      qobject_cast<QAbstractSpinBox*>(f))
    return true;
  auto* combo = qobject_cast<QComboBox*>(f);
  return combo && combo->isEditable();
}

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

bool CStudioMainDlg::PreTranslateKey(QKeyEvent* e) {
  if (m_export->Uploading()) return true;
  const Qt::KeyboardModifiers mods = e->modifiers();
  const ZtKeyPress press{e->key(), (mods & Qt::ControlModifier) != 0, (mods & Qt::ShiftModifier) != 0,
                         (mods & Qt::AltModifier) != 0, HasTextFocus()};
  CStoryboard& sb = *m_storyboard;
  switch (ZtDecideKey(press)) {
    case ZtKeyAction::PassOn: return false;
    case ZtKeyAction::Swallow: break;
    case ZtKeyAction::StopLongOperation: m_bContinue = FALSE; break;
    case ZtKeyAction::Capture:
      // Tested before anything else can run: pumping first would let a
      // queued Space start a second, nested capture.
      if (ZtSpaceMayCapture({m_bUiLocked != 0, m_camera->m_bAutoCapture, m_camera->m_bCapturing,
                             m_camera->m_bPreviewPainted}))
        m_camera->OnCapture();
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
  SyncTimeline();
  return true;
}

void CStudioMainDlg::SyncTimeline() {
  if (m_wndTimeline && m_storyboard && m_storyboard->Timeline().m_bDirty) m_wndTimeline->Sync();
}

void CStudioMainDlg::GoToSpecificFrame() {
  CGoToSpecificFrameDlg dlg;
  if (dlg.exec() != QDialog::Accepted || !m_wndTimeline) return;
  CTimelineModel& timeline = m_storyboard->Timeline();
  const int index = std::min(dlg.m_nFrame - 1, timeline.GetClipTrack()->GetCount() - 1);
  CChartClip* clip = timeline.GetClipTrack()->GetClipAt(index);
  if (!clip) return;
  // The frame becomes the selection and, in frame view, the player's place.
  timeline.ClearSelection();
  timeline.Select(clip);
  timeline.ChangeScroll(clip);
  timeline.ShowFrameInfo_SelectedClip();
  timeline.m_bDirty = true;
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
  auto round5 = [](int v, int base) {
    const int r = (v - base) % 5;
    return r > 2 ? v + 5 - r : v - r;
  };
  const int w = std::max(pointer.x() + 12, 1020), h = std::max(pointer.y() + 12, 730);
  return {std::max(round5(w, 10), 1020), std::max(round5(h, 20), 730)};
}

void CStudioMainDlg::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (e->button() == Qt::LeftButton && !m_bMaximized && at.x() >= width() - 25 && at.y() >= height() - 25) {
    // The bottom-right corner resizes: a drag rectangle until the button is let go.
    m_bResizing = true;
    setCursor(Qt::SizeFDiagCursor);
    if (!m_dragFrame) m_dragFrame = new QRubberBand(QRubberBand::Rectangle);
    m_dragFrame->setGeometry(frameGeometry());
    m_dragFrame->show();
    QDialog::mousePressEvent(e);
    return;
  }
  if (e->button() == Qt::LeftButton && !m_bMaximized && !m_layout.previewArea.contains(at)) {
    m_bDragging = true;
    m_live->m_bMovingWindow = true;
    m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(e);
}

void CStudioMainDlg::mouseMoveEvent(QMouseEvent* e) {
  if (m_bResizing && m_dragFrame) {
    const QPoint p = e->position().toPoint();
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
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized()) update();
}

// --- Tool Help ----------------------------------------------------------------------

int CStudioMainDlg::ToolHelpMode(int id) {
  switch (id) {
    case 20178: return 10;
    case 20086: case 20249: case 20250: case 20085: return 11;
    case 20078: case 20192: case 20193: case 20081: return 12;
    case 20092: case 20089: case 20090: case 20091: case 20100: return 13;
    case 20180: return 20;
    case 20099: case 20109: case 20110: case 20111: case 20247: return 21;
    case 20179: return 30;
    case 20181: return 40;
    default: return 0;
  }
}

// The mask pen's colour and width.
void CStudioMainDlg::OnPen() {
  CPenSetupDlg dlg(this);
  dlg.m_strImageFolder = GetProgramFolder() + "/image/";
  dlg.m_crPen = m_camera->m_crPen;
  dlg.m_nWidth = m_camera->m_nPenWidth;
  if (dlg.exec() != QDialog::Accepted) return;
  m_camera->m_crPen = dlg.m_crPen;
  m_camera->m_nPenWidth = dlg.m_nWidth;
}

void CStudioMainDlg::OnHelp() {
  m_bToolHelp = !m_bToolHelp;
  const UINT cursor = m_bToolHelp ? 20211 : 20084;
  for (auto it = m_controls.constBegin(); it != m_controls.constEnd(); ++it) {
    if (!ToolHelpMode(it.key())) continue;
    if (auto* b = qobject_cast<CSkinButton*>(it.value())) b->SetHoverCursor(cursor);
    if (auto* s = qobject_cast<CSkinSlider*>(it.value())) s->SetHoverCursor(cursor);
  }
  Button(20202)->SetState(m_bToolHelp ? 2 : 0);
}

void CStudioMainDlg::RunToolHelp(int mode) {
  {
    CToolHelpDlg dlg;
    dlg.m_nMode = mode;
    dlg.exec();
  }
  OnHelp();
}

// --- Control states ---------------------------------------------------------------------

void CStudioMainDlg::ApplyControlPlan(bool enable) {
  const ZtControlFlags flags{m_camera->m_bCameraOn, m_live->m_bStillImage, m_camera->m_bAutoCapture,
                             m_camera->m_bBrightEnabled, m_live->m_bContrast};
  for (const ZtControlChange& c : enable ? ZtEnableControlsPlan(flags) : ZtDisableControlsPlan(flags)) {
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

void CStudioMainDlg::EnableControls() {
  m_bUiLocked = 0;
  ApplyControlPlan(true);
}

void CStudioMainDlg::DisableControls() {
  m_bUiLocked = 1;
  ApplyControlPlan(false);
}

void CStudioMainDlg::UpdateRotoscopeButton() { Button(20217)->SetState(m_camera->m_bRotoscope ? 2 : 0); }

void CStudioMainDlg::UpdateChromaKeyControls() {
  const ZtChromaKeyPlan plan =
      ZtChromaKeyControls({m_live->m_bChromaKey, m_camera->m_bCameraOn, m_live->m_bStillImage, m_camera->m_bShowMask});
  for (int id : {20097, 20110, 20109, 20111}) EnableControl(id, plan.enable);
  if (plan.enable) Button(20224)->SetState(plan.sButtonState);
  EnableControl(20247, plan.enable);
  for (int id : {20246, 20245}) m_controls.value(id)->update();
  Button(20216)->SetState(plan.chromaKeyState);
}

void CStudioMainDlg::FormatRecordingTime() {
  m_narration->FormatRecordingTime();
  m_strRecordTime = m_narration->RecordTime();
}

QString CStudioMainDlg::GetProgramFolder() { return ZtProgramFolder(); }

// New Project: after the save prompt the storyboard starts empty and the
// Settings dialog comes up for the new project.
void CStudioMainDlg::OnNewProject() {
  if (!m_storyboard->Project().PromptSaveChanges()) return;
  m_storyboard->Project().NewProject();
  CSettingsDlg dlg(this);
  dlg.exec();
  FocusTimeline();
}

void CStudioMainDlg::OnSettings() {
  m_camera->OnCameraMode();
  CSettingsDlg dlg(this);
  dlg.exec();
}
