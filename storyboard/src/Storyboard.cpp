// Engine set-up and event relay, frame editing, timing, menu and selection.
#include <storyboard/Storyboard.h>

#include "ResourceText.h"

#include <storyboard/AudioClips.h>
#include <storyboard/AudioFade.h>
#include <storyboard/FilterClip.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <host/FileNames.h>
#include <titles/PluginInterfaces.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Cuts towards zero after limiting the value to plus or minus 2e9, because converting a double
// outside the range of int is undefined. The first test is written as a negation so that NaN fails
// it too and gives the lower limit. Callers that want rounding add 0.5 first.
int Truncate(double v) {
  if (!(v > -2e9)) return -2000000000;
  if (v > 2e9) return 2000000000;
  return static_cast<int>(v);
}

// Times equal within what re-timing rounds away.
bool SameTime(double a, double b) { return std::fabs(a - b) < 1e-5; }

}  // namespace

// Shared with the project session, which passes it to BuildProjectDocument at each save.
int g_nFilterSerial = 0;

// The project session receives *this while the storyboard is still being built. That works because
// its constructor just stores the reference and calls nothing on it.
CStoryboard::CStoryboard(IStudioHost& host)
    : m_host(host), m_sources(host), m_project(host, *this), m_timeline(this) {
  m_strBackgroundMusic.clear();
  ResetFolders();
}

CStoryboard::~CStoryboard() {
  FreeFilterClipClasses();
}

std::string CStoryboard::WorkFolder() const { return GetUserDataFolder().toStdString(); }

void CStoryboard::ResetFolders() {
  m_strCaptureFolder = WorkFolder() + "/Capture";
  m_strAudioFolder = WorkFolder() + "/AudioCapture";
}

// ---------------------------------------------------------------------------
// Engine set-up and events

void CStoryboard::InitEditor() {
  // The this pointer given here comes back as pUserData in EditorCallback. The temporary folder
  // must already be set by the project session.
  ZteeCreateJoblist("Editor", &CStoryboard::EditorCallback, this, m_project.m_strTempFolder.c_str());
  ZtRegisterTitlePlugins();
  // AddFilterToClip picks from these four by index, so the order must stay: video effect, audio
  // effect, video transition, audio transition.
  m_hFilterClasses[0] = ZteeRegisterVideoEffect(&CFilterClip::VideoEffectProc, 1);
  m_hFilterClasses[1] = ZteeRegisterAudioEffect(&CFilterClip::AudioEffectProc, 1);
  m_hFilterClasses[2] = ZteeRegisterVideoTransition(&CFilterClip::VideoTransitionProc, 0, 1);
  m_hFilterClasses[3] = ZteeRegisterAudioTransition(&CFilterClip::AudioTransitionProc, 0, 1);
  m_sources.Register();
  m_hTarget = ZteeCreateTarget(nullptr, 3);
  // The frames lie on Video1 and their title filters on the Title track. Audio-Mix1 takes the
  // sounds placed at frames and Audio-Mix2 the background music. The methods below reach the
  // tracks through these handles, so none of them can work before this set-up.
  m_hTrackVideo1 = ZteeAddTrack(m_hTarget, 1, 0);
  ZteeSetLabel(m_hTrackVideo1, "Video1", 1, 0);
  m_hTrackAudio1 = ZteeAddTrack(m_hTarget, 0, 0);
  ZteeSetLabel(m_hTrackAudio1, "Audio1", 0, 0);
  ZteeSetTrackMix(m_hTrackAudio1, 1);
  ZteeLinkClip(m_hTrackVideo1, m_hTrackAudio1, 1);
  m_hTrackTitle = ZteeAddTrack(m_hTarget, 1, 1);
  ZteeSetLabel(m_hTrackTitle, "Title", 1, 0);
  m_hTrackMix1 = ZteeAddTrack(m_hTarget, 0, 0);
  ZteeSetLabel(m_hTrackMix1, "Audio-Mix1", 1, 0);
  ZteeSetTrackMix(m_hTrackMix1, 1);
  m_hTrackMix2 = ZteeAddTrack(m_hTarget, 0, 0);
  ZteeSetLabel(m_hTrackMix2, "Audio-Mix2", 1, 0);
  ZteeSetTrackMix(m_hTrackMix2, 1);
  // The music's volume and fades (its CAudioFade) apply as its blocks play.
  m_hConverter = ZteeRegisterConverter(AudioFadeFormatCallback, AudioFadeConvertCallback, 1);
}

// The engine takes a plain function, so this static one finds the object again from the user data
// and passes the event on.
int CStoryboard::EditorCallback(void* pUserData, const char*, int nCode, const char* pszText, int* pExtra) {
  auto* self = static_cast<CStoryboard*>(pUserData);
  return self != nullptr ? self->OnEditorEvent(nCode, pszText, pExtra) : 0;
}

int CStoryboard::OnEditorEvent(int nCode, const char* pszText, int* pExtra) {
  switch (nCode) {
    case 2:
    case 3:
      return m_host.MessageBoxText(QString::fromUtf8(pszText ? pszText : ""), MB_OK);
    case 12:
    case 13:
    case 20: {
      // The text is copied into a buffer of its own that goes to the window with the message. It
      // is made with new[] and not freed here, so ownership passes to the receiver. A null text
      // becomes an empty string, so the receiver does not get a null pointer.
      const size_t n = pszText ? std::strlen(pszText) : 0;
      char* copy = new char[n + 1];
      if (n) std::memcpy(copy, pszText, n);
      copy[n] = '\0';
      return static_cast<int>(SendMessage(m_host.Window(), WM_ENGINE_NOTIFY, static_cast<WPARAM>(nCode),
                                          reinterpret_cast<LPARAM>(copy)));
    }
    case 30:
      // The render graph comes as the extra pointer (null at the end).
      return static_cast<int>(SendMessage(m_host.Window(), WM_ENGINE_NOTIFY, 30, reinterpret_cast<LPARAM>(pExtra)));
    default:
      return nCode - 2;
  }
}

// ---------------------------------------------------------------------------
// Frame editing

std::string CStoryboard::GetFileNameOfPath(const std::string& path) {
  // Both kinds of slash count, so "a/b\c.png" gives "c.png". A name without a slash comes back
  // whole, and a path that ends in one gives an empty string.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For picture frames the label is the full path, set when the clip is added. Copying and deleting
// use it to find the picture's record again, so the label must not be changed to a display name. A
// null handle or one that is not a clip gives an empty string.
std::string CStoryboard::GetClipName(ZtHandle hClip) {
  std::string label;
  if (hClip != nullptr && ZteeIsKindOf(hClip, ZtKindClip)) ZteeGetLabel(hClip, &label, nullptr, nullptr);
  return label;
}

// Gives the zero-based place for a new frame and clears the selection, so callers must read the
// selection first. As m_nIndex counts from one, a selected frame 3 gives 3, the place right after
// it. An ending title stays last: with the ending title selected as frame 5 the result is 4, just
// before it.
int CStoryboard::GetInsertPosition() {
  CChartTrack* t = m_timeline.GetClipTrack();
  int p;
  if (CChartClip* first = m_timeline.m_selection.empty() ? nullptr : m_timeline.m_selection.front()) {
    p = first->m_nIndex - (first->m_bEndingTitle ? 1 : 0);
  } else {
    p = t->GetCount();
    if (p > 0 && t->GetClipAt(p - 1)->m_bEndingTitle) --p;
  }
  m_timeline.ClearSelection();
  return std::max(p, 0);
}

// Here n counts from one. Frame 4 starts where frame 3 ends, and frame 3 is GetClipAt(2). When
// there is no such frame the end of the last engine clip is used, or zero on an empty track.
double CStoryboard::FrameStart(int n) {
  if (n <= 1) return 0.0;
  if (CChartClip* prev = m_timeline.GetClipAt(n - 2)) return ZteeGetEndTime(prev->m_hClip);
  const int count = ZteeGetClipCount(m_hTrackVideo1);
  return count > 0 ? ZteeGetEndTime(ZteeGetClip(m_hTrackVideo1, count - 1)) : 0.0;
}

// The place n counts from one, unlike that of InsertColorFrame and InsertImageFrame, which counts
// from zero. The frame gets the length of one frame duration. Null is returned when no record can
// be found for the picture or when the engine or the timeline refuses the clip.
CChartClip* CStoryboard::StoryBoard_UserClipPaste(const std::string& path, int n) {
  const double s = FrameStart(n);
  m_sources.MakeImageFileClip(path);
  CImageFileRecord* r = m_sources.FindImageRecord(path);
  if (r == nullptr) return nullptr;
  ZtHandle hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ImageClass(), s, s + m_dFrameDuration, r);
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_FILE_NOT_COMPATIBLE);
    return nullptr;
  }
  ZteeSetLabel(hClip, path.c_str(), 1, 0);
  // Each clip made from the record counts as one user of it.
  ++r->refCount;
  // The later frames move before the new clip enters the timeline's list; otherwise the new clip
  // would be moved as well. A negative offset moves them to later times.
  ShiftFramesAfter(n - 1, -m_dFrameDuration);
  CChartClip* p = m_timeline.InsertFrameClip(hClip, n - 1, true);
  if (p == nullptr) {
    ZteeDeleteObject(hClip);
    return nullptr;
  }
  return p;
}

// Moves the frames from zero-based index i onwards, along with their sounds and titles. The offset
// is subtracted: with -0.2 a frame at 1.0 goes to 1.2. The loop runs from the last frame back, so
// when frames move later each one finds its new place already free.
void CStoryboard::ShiftFramesAfter(int i, double offset) {
  CChartTrack* t = m_timeline.GetClipTrack();
  for (int k = t->GetCount() - 1; k >= std::max(i, 0); --k) {
    CChartClip* f = t->GetClipAt(k);
    const double s = ZteeGetStartTime(f->m_hClip), e = ZteeGetEndTime(f->m_hClip);
    ZteeMoveClip(m_hTrackVideo1, f->m_hClip, 0.0, e - s, s - offset);
    if (ZtHandle a = f->m_hAttachedClip) {
      const double as = ZteeGetStartTime(a), ae = ZteeGetEndTime(a), in = ZteeGetInPoint(a);
      // The sound keeps its in point and length, but may not run past the end of its file. With an
      // in point of 1.0, a length of 3.0 and a file of 3.5 seconds, the out point is 3.5 and not
      // 4.0. A negative duration counts as zero.
      double out = in + (ae - as);
      double dur = ZteeGetDuration(ZteeGetSourceFile(a));
      if (dur < 0) dur = 0;
      if (ZteeGetSourceFile(a) != nullptr && out > dur) out = dur;
      ZteeMoveClip(m_hTrackMix1, a, in, out, as - offset);
    }
    if (f->m_hTitleFilter != nullptr)
      ZteeMoveFilter(m_hTrackTitle, f->m_hTitleFilter, s - offset, e - offset, 0);
  }
}

// Null is allowed and just clears the selection.
void CStoryboard::SelectOnly(CChartClip* p) {
  m_timeline.ClearSelection();
  if (p != nullptr) m_timeline.Select(p);
  m_timeline.m_bDirty = true;
}

void CStoryboard::ImportImageFiles(const QStringList& paths) {
  if (ZteeIsJoblistRunning(nullptr)) return;
  m_strStatus = ZtLoadString(IDS_READY_DOTS);
  m_host.PumpMessages();
  SuspendPreview();
  if (m_pPreview) m_pPreview->StopPlayer();
  m_host.ClearStopRequest();
  int done = 0;
  for (const QString& q : paths) {
    // Messages are handled before the test, so that a stop asked for while the last picture loaded
    // is noticed. Pictures already added stay.
    m_host.PumpMessages();
    if (m_host.StopRequested()) break;
    // Kept before GetInsertPosition clears the selection, so that it can be selected again if this
    // picture fails.
    CChartClip* reference = m_timeline.m_selection.empty()
                                ? m_timeline.GetClipAt(m_timeline.GetClipTrack()->GetCount() - 1)
                                : m_timeline.m_selection.front();
    const int p = GetInsertPosition();
    CChartClip* added = StoryBoard_UserClipPaste(q.toStdString(), p + 1);
    // Selecting the new frame is what keeps the pictures in order, since the next one goes after
    // the selection. With frame 1 selected, the first picture becomes frame 2 and the second frame
    // 3.
    SelectOnly(added ? added : reference);
    ++done;
    m_strStatus = ResText(IDS_LOADING_IMAGES, {QString::number(done), QString::number(paths.size())});
  }
  m_timeline.RulerSizeChange();
  RefreshAllAudioClip();
  // In camera mode the preview is not reloaded and the status text stays.
  if (!m_bCameraMode) {
    ReloadPreview();
    m_strStatus.clear();
  }
  SetModified(true);
  if (!paths.isEmpty()) m_strImageFolder = QFileInfo(paths.front()).absolutePath().toStdString();
  m_host.Repaint();
}

void CStoryboard::OnImportImageFiles() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  if (m_pDialogs == nullptr) return;
  const QString filter = ZtLoadString(IDS_IMAGE_FILE) + " (*.bmp *.jpg *.jpeg *.jpe *.gif *.png)";
  const QStringList files =
      m_pDialogs->ChoosePictureFiles(m_host.Window(), filter, QString::fromStdString(m_strImageFolder));
  if (files.isEmpty()) return;
  m_host.EnableControl(0, false);
  ImportImageFiles(files);
  m_host.EnableControl(0, true);
}

void CStoryboard::CopyFramesToClipboard() {
  m_lstClipboard.clear();
  for (CChartClip* c : m_timeline.m_selection) {
    // Selected sounds, which have m_bLook set to 1, are not copied by themselves; the details of a
    // sound attached to a frame are noted with that frame.
    if (c->m_bLook != 0 || !ZteeIsKindOf(c->m_hClip, ZtKindUserClip)) continue;
    CClipboardFrame e;
    e.start = ZteeGetStartTime(c->m_hClip);
    e.end = ZteeGetEndTime(c->m_hClip);
    // Kind 0 is a colour frame, known by its colour, and kind 1 a picture frame, known by its
    // path. InsertClipboardFrame chooses the engine class by this value.
    e.kind = ZteeGetUserClipClass(c->m_hClip) == m_sources.ColorClass() ? 0 : 1;
    if (e.kind == 0) e.color = CFrameSources::ColorOfClip(c->m_hClip);
    else e.path = GetClipName(c->m_hClip);
    if (ZtHandle a = c->m_hAttachedClip) {
      e.hasAudio = true;
      e.audioIn = ZteeGetInPoint(a);
      e.audioOut = ZteeGetOutPoint(a);
      e.audioStart = ZteeGetStartTime(a);
      if (ZtHandle f = ZteeGetSourceFile(a)) e.audioFile = ZteeGetFileName(f);
      e.rate = c->m_dRate;
    }
    if (c->m_hTitleFilter != nullptr) {
      if (auto* fc = dynamic_cast<CFilterClip*>(ZteeGetFilterData(c->m_hTitleFilter))) {
        e.hasTitle = true;
        e.titleType = fc->GetType();
        e.titleText = fc->GetParameter();
      }
    }
    e.intro = c->m_bIntroTitle;
    e.ending = c->m_bEndingTitle;
    e.length = c->m_dLength;
    // Each entry goes before the first one that starts later, so the clipboard is in story order
    // however the frames were selected. Frames selected at 2.0, 0.5 and 1.0 are stored as 0.5, 1.0
    // and 2.0.
    auto pos = std::find_if(m_lstClipboard.begin(), m_lstClipboard.end(),
                            [&](const CClipboardFrame& x) { return x.start > e.start; });
    m_lstClipboard.insert(pos, e);
  }
}

// Makes no room for the frame: InsertClipboardFrames must have moved the later frames already. The
// colour or picture record has to exist still, since pasting looks it up and does not create it.
CChartClip* CStoryboard::InsertClipboardFrame(const CClipboardFrame& entry, int n) {
  const double s = FrameStart(n);
  ZtHandle hClip = nullptr;
  if (entry.kind == 0) {
    if (m_sources.FindColorRecord(entry.color) == nullptr) return nullptr;
    hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ColorClass(), s, s + (entry.end - entry.start),
                            m_sources.ColorData(entry.color));
    if (hClip != nullptr) m_sources.AddColorHolder(entry.color);
  } else {
    CImageFileRecord* r = m_sources.FindImageRecord(entry.path);
    if (r == nullptr) return nullptr;
    hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ImageClass(), s, s + m_dFrameDuration, r);
    if (hClip != nullptr) {
      ZteeSetLabel(hClip, entry.path.c_str(), 1, 0);
      ++r->refCount;
    }
  }
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_FILE_NOT_COMPATIBLE);
    return nullptr;
  }
  CChartClip* p = m_timeline.InsertFrameClip(hClip, std::max(n - 1, 0), true);
  if (p == nullptr) {
    ZteeDeleteObject(hClip);
    return nullptr;
  }
  // The title is built anew from the copied text and covers the new clip's own span, not the times
  // of the copied frame.
  if (entry.hasTitle)
    p->m_hTitleFilter = AddFilterToClip(CFilterClip::Title, entry.titleText, m_hTrackTitle,
                                        ZteeGetStartTime(hClip), ZteeGetEndTime(hClip));
  p->m_bIntroTitle = entry.intro;
  p->m_bEndingTitle = entry.ending;
  p->m_dLength = entry.length;
  // A rate of zero means that none was copied, so the new frame keeps the one it has.
  p->m_dRate = entry.rate != 0.0 ? entry.rate : p->m_dRate;
  return p;
}

void CStoryboard::InsertClipboardFrames() {
  m_strStatus = ZtLoadString(IDS_READY_DOTS);
  m_host.PumpMessages();
  SuspendPreview();
  if (m_pPreview) m_pPreview->StopPlayer();
  const int p = GetInsertPosition();
  // Later frames move by what the pasted frames take: a colour frame keeps
  // its own length, a picture frame takes one frame duration.
  double room = 0.0;
  // With a frame duration of 0.2, a colour frame of 1.0 second and two pictures need 1.4 seconds.
  for (const CClipboardFrame& e : m_lstClipboard) room += e.kind == 0 ? e.end - e.start : m_dFrameDuration;
  // One move for all pasted frames, made while the timeline still lists only the old ones.
  ShiftFramesAfter(p, -room);
  CChartClip* last = nullptr;
  int done = 0, n = p + 1;
  for (const CClipboardFrame& e : m_lstClipboard) {
    // An entry that fails does not advance n, so the next one takes its place in the order.
    if (CChartClip* c = InsertClipboardFrame(e, n)) {
      // A frame copied without length is marked, and ApplyFrameDuration passes over marked frames
      // when it lays out the story. The negated test also catches NaN.
      if (!(e.end - e.start > 0.0)) c->m_bMark = 1;
      last = c;
      ++n;
    }
    ++done;
    m_host.PumpMessages();
    m_strStatus = ResText(IDS_COPYING_IMAGES, {QString::number(done), QString::number(m_lstClipboard.size())});
  }
  m_timeline.RelayoutClipTrack();
  SelectOnly(last);
  m_timeline.RulerSizeChange();
  RefreshAllAudioClip();
  if (!m_bCameraMode) {
    ReloadPreview();
    m_strStatus.clear();
  }
}

// Must run before the frame itself is removed, because the handles are read from it. A sound that
// has an object in the audio row is removed through that row, so that no object is left with a
// deleted clip; otherwise the engine clip is deleted directly.
void CStoryboard::DeleteFrameAttachments(CChartClip* obj) {
  if (obj->m_hAttachedClip != nullptr) {
    if (CChartClip* audio = m_timeline.GetAudioTrack()->FindByEngineClip(obj->m_hAttachedClip))
      m_timeline.GetAudioTrack()->RemoveClip(audio, true);
    else
      ZteeDeleteObject(obj->m_hAttachedClip);
    obj->m_hAttachedClip = nullptr;
    obj->m_nAttachedValue = 0;
  }
  if (obj->m_hTitleFilter != nullptr) {
    ZteeDeleteObject(obj->m_hTitleFilter);
    obj->m_hTitleFilter = nullptr;
    // The intro and ending marks belong to the title, so they go with it. GetInsertPosition would
    // otherwise still keep new frames in front of a former ending title.
    obj->m_bIntroTitle = obj->m_bEndingTitle = 0;
  }
}

void CStoryboard::DeleteSelectedFrames() {
  if (m_timeline.m_selection.empty()) return;
  CChartTrack* track = m_timeline.GetClipTrack();
  const bool lock = track->GetCount() >= 3000;
  if (lock) m_host.EnableControl(0, false);
  m_strStatus = ZtLoadString(IDS_READY_DOTS);
  m_host.PumpMessages();
  SuspendPreview();
  if (m_pPreview) m_pPreview->StopPlayer();
  // Engine handles are gathered instead of the selected objects, because deleting a frame also
  // deletes its sound, which may be selected too. Such a handle is then no longer found in a track
  // and the loop passes over it. Clips that are not enabled are left alone.
  std::vector<ZtHandle> clips;
  int smallest = INT32_MAX;
  for (CChartClip* c : m_timeline.m_selection) {
    if (c->m_bEnabled) clips.push_back(c->m_hClip);
    smallest = std::min(smallest, c->m_nIndex);
  }
  m_timeline.ClearSelection();
  m_host.ClearStopRequest();
  ZtHandle selectAfter = nullptr;
  int done = 0;
  for (ZtHandle h : clips) {
    CChartTrack* t = m_timeline.FindTrackOfClip(h);
    if (t == nullptr) continue;
    CChartClip* obj = t->FindByEngineClip(h);
    // The frame before the first deleted one is selected afterwards. If that is frame 4,
    // GetClipAt(2) gives frame 3. If frame 1 goes there is none before it, and the first remaining
    // frame is taken below.
    if (obj->m_nIndex == smallest && t == track) {
      CChartClip* before = track->GetClipAt(obj->m_nIndex - 2);
      selectAfter = before ? before->m_hClip : nullptr;
    }
    if (ZteeIsKindOf(h, ZtKindUserClip)) {
      if (ZteeGetUserClipClass(h) == m_sources.ColorClass()) {
        // The colour record stays; the clip's own holder goes.
      } else {
        std::string name = GetClipName(h);
        m_sources.DropCachedFrames(m_sources.FindImageRecord(name));
      }
    }
    DeleteFrameAttachments(obj);
    t->RemoveClip(obj, true);
    if (selectAfter == h) selectAfter = nullptr;
    m_host.PumpMessages();
    ++done;
    m_strStatus = ResText(IDS_DELETING_IMAGES, {QString::number(done), QString::number(clips.size())});
    // A stop ends the deleting but not the method: the steps below must still close the gaps left
    // by the frames already gone.
    if (m_host.StopRequested()) break;
  }
  // Applying the same rate again lays the remaining frames end to end from zero, which closes the
  // gaps. Sounds keep their old start times in this step, so the attached ones are moved next.
  ApplyFrameDuration(m_timeline.m_nFrameRate);
  // Anchored sound follows its frame to the frame's new place.
  for (const auto& f : track->Clips())
    if (ZtHandle a = f->m_hAttachedClip) {
      const double in = ZteeGetInPoint(a), out = ZteeGetOutPoint(a);
      ZteeMoveClip(m_hTrackMix1, a, in, out, ZteeGetStartTime(f->m_hClip));
    }
  // The moves can change the order of the sounds, and RefreshAllAudioClip needs them sorted
  // because it ends each sound where the next one starts.
  m_timeline.GetAudioTrack()->SortByStart();
  RefreshAllAudioClip();
  CChartClip* sel = selectAfter ? track->FindByEngineClip(selectAfter) : track->GetClipAt(0);
  SelectOnly(sel);
  m_timeline.RulerSizeChange();
  if (sel) m_timeline.ChangeScroll(sel);
  m_timeline.ShowFrameInfo_SelectedClip();
  if (!m_bCameraMode) ReloadPreview();
  SetModified(true);
  if (!m_bCameraMode) m_strStatus.clear();
  if (lock) m_host.EnableControl(0, true);
}

void CStoryboard::OnCutFrames() {
  if (m_timeline.m_selection.empty()) return;
  CopyFramesToClipboard();
  DeleteSelectedFrames();
  SetModified(true);
}

void CStoryboard::OnCopyFrames() {
  if (m_timeline.m_selection.empty()) return;
  CopyFramesToClipboard();
  SetModified(true);
}

void CStoryboard::OnPasteFrames() {
  if (m_lstClipboard.empty()) return;
  InsertClipboardFrames();
  SetModified(true);
}

void CStoryboard::OnDeleteFrames() {
  if (m_timeline.m_selection.empty()) return;
  DeleteSelectedFrames();
  SetModified(true);
}

void CStoryboard::OnInsertBlankFrame() {
  COLORREF color = 0;
  if (m_pDialogs != nullptr && m_pDialogs->ChooseColor(&color)) {
    const int p = GetInsertPosition();
    // InsertColorFrame takes the zero-based place as it is, so GetClipAt(p) below finds the new
    // frame. The layout and sound are refreshed even when the dialog is cancelled.
    if (InsertColorFrame(color, p, m_dFrameDuration, 1)) {
      SetModified(true);
      SelectOnly(m_timeline.GetClipAt(p));
    }
  }
  m_timeline.RelayoutClipTrack();
  m_timeline.RulerSizeChange();
  RefreshAllAudioClip();
}

// Puts a colour frame of d seconds at zero-based place n and moves the later frames by d. It
// starts where the frame before it ends, or at zero for the first place. Returns 1 on success and
// 0 on failure.
int CStoryboard::InsertColorFrame(COLORREF color, int n, double d, int frames) {
  // A COLORREF keeps red, green and blue in its low three bytes. Masking the rest lets equal
  // colours find the same record.
  color &= 0xFFFFFF;
  m_sources.MakeColorBoardClip(color);
  if (m_sources.FindColorRecord(color) == nullptr) return 0;
  CChartClip* prev = m_timeline.GetClipAt(n - 1);
  const double s = prev ? ZteeGetEndTime(prev->m_hClip) : 0.0;
  ZtHandle hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ColorClass(), s, s + d,
                                   m_sources.ColorData(color));
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_COLOR_FRAMES_ERROR);
    return 0;
  }
  // Counts the new clip as a user of the colour record.
  m_sources.AddColorHolder(color);
  ShiftFramesAfter(n, -d);
  if (m_timeline.AddFrameClip(hClip, n, frames) == nullptr) {
    ZteeDeleteObject(hClip);
    return 0;
  }
  SetModified(true);
  return 1;
}

// Works like InsertColorFrame, but with a picture's record and with the path as the clip's label.
int CStoryboard::InsertImageFrame(const std::string& path, int n, double d, int frames) {
  m_sources.MakeImageFileClip(path);
  CImageFileRecord* r = m_sources.FindImageRecord(path);
  if (r == nullptr) return 0;
  CChartClip* prev = m_timeline.GetClipAt(n - 1);
  const double s = prev ? ZteeGetEndTime(prev->m_hClip) : 0.0;
  ZtHandle hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ImageClass(), s, s + d, r);
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_COLOR_FRAMES_ERROR);
    return 0;
  }
  ZteeSetLabel(hClip, path.c_str(), 1, 0);
  ++r->refCount;
  ShiftFramesAfter(n, -d);
  // The place comes from the start time counted in frame durations. Adding 0.5 matters: 0.6 / 0.2
  // comes out just below 3 in floating point and would be cut to 2 without it.
  if (m_timeline.AddFrameClip(hClip, Truncate(s / m_dFrameDuration + 0.5), frames) == nullptr) {
    ZteeDeleteObject(hClip);
    return 0;
  }
  SetModified(true);
  return 1;
}

// Unlike InsertColorFrame this moves no later frames and returns the new object. It therefore
// suits a story built from front to back, where each clip starts at the end of the one before.
CChartClip* CStoryboard::AddColorClip(COLORREF color, int n, double d, int frames) {
  color &= 0xFFFFFF;
  m_sources.MakeColorBoardClip(color);
  if (m_sources.FindColorRecord(color) == nullptr) return nullptr;
  CChartClip* prev = m_timeline.GetClipAt(n - 1);
  const double s = prev ? ZteeGetEndTime(prev->m_hClip) : 0.0;
  ZtHandle hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ColorClass(), s, s + d,
                                   m_sources.ColorData(color));
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_COLOR_FRAMES_ERROR);
    return nullptr;
  }
  m_sources.AddColorHolder(color);
  CChartClip* p = m_timeline.AddFrameClip(hClip, Truncate(s / m_dFrameDuration + 0.5), frames);
  if (p == nullptr) ZteeDeleteObject(hClip);
  SetModified(true);
  return p;
}

// A colour frame takes the place and length of a picture that could not be found, so the timing of
// the story holds. The file name is kept on the frame for MissingPictures to report.
CChartClip* CStoryboard::AddMissingPictureClip(const std::string& path, int n, double d, int frames) {
  CChartClip* c = AddColorClip(kMissingPictureColor, n, d, frames);
  if (c != nullptr) c->m_strMissingFile = path;
  return c;
}

// Each name is given once, in story order, however many frames use it. The cast is needed because
// GetClipTrack is not const; nothing is changed through it.
std::vector<std::string> CStoryboard::MissingPictures() const {
  std::vector<std::string> out;
  for (const auto& c : const_cast<CTimelineModel&>(m_timeline).GetClipTrack()->Clips())
    if (!c->m_strMissingFile.empty() && std::find(out.begin(), out.end(), c->m_strMissingFile) == out.end())
      out.push_back(c->m_strMissingFile);
  return out;
}

CChartClip* CStoryboard::AddImageClip(const std::string& path, int n, double d, int frames) {
  // The name's bytes as they are: a name that is no valid text still names the file.
  struct stat st {};
  // Tested first so that a file that is not there gets a message with its name. A file that is
  // there but gives no record returns null further down without one.
  if (stat(path.c_str(), &st) != 0) {
    m_host.MessageBoxText(ResText(IDS_CANNOT_OPEN_PATH, {QFile::decodeName(path.c_str())}));
    return nullptr;
  }
  m_sources.MakeImageFileClip(path);
  CImageFileRecord* r = m_sources.FindImageRecord(path);
  if (r == nullptr) return nullptr;
  CChartClip* prev = m_timeline.GetClipAt(n - 1);
  const double s = prev ? ZteeGetEndTime(prev->m_hClip) : 0.0;
  ZtHandle hClip = ZteeAddUserClip(m_hTrackVideo1, m_sources.ImageClass(), s, s + d, r);
  if (hClip == nullptr) {
    m_host.MessageBoxById(IDS_COLOR_FRAMES_ERROR);
    return nullptr;
  }
  // The label must be the path itself, since GetClipName returns it and the picture's record is
  // found by it.
  ZteeSetLabel(hClip, path.c_str(), 1, 0);
  ++r->refCount;
  CChartClip* p = m_timeline.AddFrameClip(hClip, Truncate(s / m_dFrameDuration + 0.5), frames);
  // The engine clip already exists at this point, so it is deleted if the timeline does not take
  // it.
  if (p == nullptr) ZteeDeleteObject(hClip);
  SetModified(true);
  return p;
}

// Frame numbers start at one, so zero means that nothing is selected.
int CStoryboard::HighlightedFrame() {
  return m_timeline.m_selection.empty() ? 0 : m_timeline.m_selection.front()->m_nIndex;
}

bool CStoryboard::IsEndingTitle(int frame) {
  CChartClip* c = m_timeline.GetClipAt(frame - 1);
  return c != nullptr && c->m_bEndingTitle != 0;
}

bool CStoryboard::UserClipPaste(const QString& path, int position) {
  return StoryBoard_UserClipPaste(path.toStdString(), position) != nullptr;
}

// The frame number counts from one. For a number without a frame, the selection is just cleared.
void CStoryboard::ShowCapturedFrame(int frame) {
  CChartClip* c = m_timeline.GetClipAt(frame - 1);
  SelectOnly(c);
  m_timeline.RulerSizeChange();
  if (c != nullptr) m_timeline.ChangeScroll(c);
  RefreshAllAudioClip();
}

// Takes the first selected frame that is enabled and is not a sound. Without one, it searches back
// from the end for the last frame that is not marked. The result is empty when there is none.
QString CStoryboard::OnionSkinSourceFile() {
  for (CChartClip* c : m_timeline.m_selection)
    if (c->m_bEnabled && c->m_bLook == 0) return QString::fromStdString(c->m_strName);
  const auto& frames = m_timeline.GetClipTrack()->Clips();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (!(*it)->m_bMark) return QString::fromStdString((*it)->m_strName);
  return {};
}

// ---------------------------------------------------------------------------
// Titles and audio clips

ZtHandle CStoryboard::AddFilterToClip(int nType, const std::string& parameters, ZtHandle hTrack,
                                      double start, double end) {
  // The new object belongs to this method until ZteeAddFilter accepts it as the filter's data, and
  // each failure before that deletes it here. After that it is read back with ZteeGetFilterData.
  auto* client = new CFilterClip(nType, {});
  if (!client->Create(CFilterClip::ClassOfType(nType))) {
    m_host.MessageBoxText(QString::fromStdString(client->LastErrorText()), MB_OK | MB_ICONERROR);
    delete client;
    return nullptr;
  }
  client->SetParameter(parameters);
  // A type of -1 means not set yet. The class information is filled in from the kind of the first
  // clip that uses it, and a type already set is left as it is.
  if (CFilterClipClassInfo* info = client->ClassInfo(); info != nullptr && info->m_nType == -1)
    info->m_nType = nType == CFilterClip::Title ? 1 : nType == CFilterClip::Effect ? 3
                  : nType == CFilterClip::Transition ? 4 : 5;
  // The filter class by what the plug-in draws; an overlay's transition
  // shares the video transition class.
  ZtHandle hClass = client->HasVideoEffect()       ? m_hFilterClasses[0]
                    : client->HasVideoTransition() ? m_hFilterClasses[2]
                    : client->HasAudioEffect()     ? m_hFilterClasses[1]
                    : client->HasAudioTransition() ? m_hFilterClasses[3]
                                                   : nullptr;
  // A plug-in that offers none of the four abilities has no class, so no filter is added and null
  // is returned.
  ZtHandle h = hClass ? ZteeAddFilter(hTrack, hClass, start, end, client) : nullptr;
  if (h == nullptr) {
    delete client;
    return nullptr;
  }
  client->m_hFilter = h;
  return h;
}

// Looks for the frame that a filter belongs to by comparing times, since the filter holds no link
// to its frame. The first frame that passes one of three tests is returned, so a filter that spans
// several frames gives the earliest of them.
CChartClip* CStoryboard::FindFrameOfFilter(ZtHandle hFilter) {
  const double fs = ZteeGetStartTime(hFilter), fe = ZteeGetEndTime(hFilter);
  auto code = [](double t) {
    // Times are compared in sixtieths of a second, rounded: 0.51 gives 31.
    long long s60 = static_cast<long long>(t * 60 + 0.5);
    return s60;
  };
  for (const auto& c : m_timeline.GetClipTrack()->Clips()) {
    const double cs = ZteeGetStartTime(c->m_hClip), ce = ZteeGetEndTime(c->m_hClip);
    if (fs <= cs && cs <= fe && fs <= ce && ce <= fe) return c.get();
    if (code(cs) == code(fs) && code(ce) == code(fe)) return c.get();
    // The last test cuts the times instead of rounding them and allows a difference of one
    // sixtieth. It catches pairs that rounding splits: 0.508 and 0.509 round to 30 and 31, but
    // both are cut to 30.
    if (std::llabs(static_cast<long long>(60 * fs) - static_cast<long long>(60 * cs)) <= 1 &&
        std::llabs(static_cast<long long>(60 * fe) - static_cast<long long>(60 * ce)) <= 1)
      return c.get();
  }
  return nullptr;
}

CChartClip* CStoryboard::AddAudioToFrame(const std::string& path, double start, double end) {
  CChartTrack* audio = m_timeline.GetAudioTrack();
  // When the audio clips object is set it does the adding, and as it gives back no clip here, the
  // new sound is found by its start time. Without it the file is opened and placed directly.
  if (m_pAudioClips != nullptr) {
    if (!m_pAudioClips->AddAudioToFrame(path, start, end)) return nullptr;
    for (const auto& a : audio->Clips())
      if (SameTime(ZteeGetStartTime(a->m_hClip), start)) return a.get();
    return nullptr;
  }
  ZtHandle hFile = ZteeOpenFile(path.c_str(), nullptr);
  if (hFile == nullptr) return nullptr;
  ZtHandle hClip = ZteeAddClip(m_hTrackMix1, hFile, 0.0, end - start, start);
  if (hClip == nullptr) return nullptr;
  const int fps = m_timeline.m_nFrameRate;
  // Start and end are turned into the nearest frame numbers: 1.2 seconds at 5 frames a second is
  // frame 6. The out point is passed in whole seconds.
  AddAudioObject(hClip, path, Truncate(start * fps + 0.5),
                 Truncate(ZteeGetEndTime(hClip) * fps + 0.5), Truncate(ZteeGetOutPoint(hClip)), fps);
  return audio->FindByEngineClip(hClip);
}

void CStoryboard::AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                                 double frameRate) {
  CChartTrack* audio = m_timeline.GetAudioTrack();
  CChartClip* p = audio->AddClip(clip, name, outPoint, firstFrame, endFrame, frameRate);
  audio->InsertClip(p, 0);
  // The value 1 tells a sound from a frame. The menu, the clipboard and the frame controls test
  // for it.
  p->m_bLook = 1;
  audio->SortByStart();
  audio->Relayout();
  // The frame it starts at anchors it: the sound moves with that frame.
  const double start = ZteeGetStartTime(clip);
  // Only the first frame with the same start time is linked. If no frame starts there the sound
  // has no anchor, and ShiftFramesAfter will not move it.
  for (const auto& f : m_timeline.GetClipTrack()->Clips())
    if (SameTime(ZteeGetStartTime(f->m_hClip), start)) {
      f->m_hAttachedClip = clip;
      break;
    }
}

// A clip that has no object in the audio row is ignored.
void CStoryboard::SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) {
  if (CChartClip* a = m_timeline.GetAudioTrack()->FindByEngineClip(clip)) {
    a->m_nStartFrame = firstFrame;
    a->m_nEndFrame = endFrame;
  }
}

void CStoryboard::RemoveAudioObject(ZtHandle clip) {
  CChartTrack* audio = m_timeline.GetAudioTrack();
  if (CChartClip* a = audio->FindByEngineClip(clip))
    audio->RemoveClip(a, true);
  else
    ZteeDeleteObject(clip);
}

void CStoryboard::RepaintAudioRow() {
  m_timeline.GetAudioTrack()->Relayout();
  m_host.Repaint();
}

// Takes all enabled clips of the selection, frames as well as sounds, in the order of the
// selection.
std::vector<ZtHandle> CStoryboard::SelectedAudioClips() {
  std::vector<ZtHandle> out;
  for (CChartClip* c : m_timeline.m_selection)
    if (c->m_bEnabled) out.push_back(c->m_hClip);
  return out;
}

std::vector<ZtHandle> CStoryboard::AudioRowClips() {
  std::vector<ZtHandle> out;
  for (const auto& a : m_timeline.GetAudioTrack()->Clips())
    if (a->m_bEnabled) out.push_back(a->m_hClip);
  return out;
}

void CStoryboard::StopPlayer() {
  if (m_pPreview) m_pPreview->StopPlayer();
}

void CStoryboard::FocusTimeline() {
  if (m_pTimelineWindow) m_pTimelineWindow->setFocus();
}

// The music is the first clip on its own track, and null means that the story has none.
ZtHandle CStoryboard::MusicClip() const {
  return ZteeGetClipCount(m_hTrackMix2) > 0 ? ZteeGetClip(m_hTrackMix2, 0) : nullptr;
}

bool CStoryboard::SetBackgroundMusic(const std::string& path, double start, double end) {
  if (m_pAudioClips != nullptr) {
    // The name is stored in both objects only after success, so the two stay the same.
    if (!m_pAudioClips->SetBackgroundMusic(path, start, end)) return false;
    m_pAudioClips->m_strBackgroundMusic = path;
    m_strBackgroundMusic = path;
    return true;
  }
  if (ZtHandle old = MusicClip()) ZteeDeleteObject(old);
  ZtHandle hFile = ZteeOpenFile(path.c_str(), nullptr);
  if (hFile == nullptr) return false;
  const int count = ZteeGetClipCount(m_hTrackVideo1);
  const double storyEnd = count > 0 ? ZteeGetEndTime(ZteeGetClip(m_hTrackVideo1, count - 1)) : 0.0;
  const double duration = std::max(ZteeGetDuration(hFile), 0.0);
  // The music ends with the story: a 30 second file under a story of 12 seconds plays for 12.
  // While there are no frames the whole file is used. A negative duration was raised to zero
  // above.
  const double length = storyEnd > 0 ? std::min(duration, storyEnd) : duration;
  if (ZteeAddClip(m_hTrackMix2, hFile, 0.0, length, start) == nullptr) return false;
  m_strBackgroundMusic = path;
  return true;
}

// ---------------------------------------------------------------------------
// Timing

void CStoryboard::OnFrameRateChange(int index) {
  m_host.MessageBoxById(IDS_FRAME_RATE_AUDIO_SYNC);
  // An index outside the list of ten rates falls back to 5 frames a second.
  const int fps = index >= 0 && index < 10 ? kFrameRateChoices[index] : 5;
  ApplyFrameDuration(fps);
  SetModified(true);
}

// The main window's frame-rate list shows the storyboard's rate.
void CStoryboard::SelectFrameRateCombo(int fps) {
  QWidget* window = m_host.Window();
  if (auto* rates = window ? GetDlgItemAs<QComboBox>(window, IDC_FRAME_RATE) : nullptr)
    rates->setCurrentIndex(::FrameRateIndex(fps));
}

void CStoryboard::ApplyFrameDuration(double fps) {
  // Written as a negation so that NaN is turned away along with zero and negative rates, which
  // would give no usable duration.
  if (!(fps > 0)) return;
  // Taken before the rate changes, since the sounds below are scaled from the old duration to the
  // new one.
  const double oldDuration = 1.0 / m_timeline.m_nFrameRate;
  m_dFrameDuration = 1.0 / fps;
  m_timeline.m_nFrameRate = static_cast<int>(fps);
  SelectFrameRateCombo(m_timeline.m_nFrameRate);
  double t = 0.0;
  for (const auto& f : m_timeline.GetClipTrack()->Clips()) {
    // A marked frame takes no time, so the next frame starts where the one before it ended.
    if (f->m_bMark) continue;
    // The stored length is a number of frames, which lets it survive a change of rate: 3 frames
    // last 0.3 seconds at 10 frames a second and 0.6 at 5.
    const double length = f->m_dLength * m_dFrameDuration;
    ZteeMoveClip(m_hTrackVideo1, f->m_hClip, 0.0, length, t);
    if (f->m_hTitleFilter != nullptr) ZteeMoveFilter(m_hTrackTitle, f->m_hTitleFilter, t, t + length, 0);
    t += length;
  }
  for (const auto& a : m_timeline.GetAudioTrack()->Clips()) {
    // A sound keeps its frame number and not its time. One that starts at 2.0 with 5 frames a
    // second is at frame 10, so at 10 frames a second it starts at 1.0.
    const double start = ZteeGetStartTime(a->m_hClip) / oldDuration * m_dFrameDuration;
    const double in = ZteeGetInPoint(a->m_hClip);
    double out = ZteeGetOutPoint(a->m_hClip);
    if (ZtHandle file = ZteeGetSourceFile(a->m_hClip)) out = std::min(out, std::max(0.0, ZteeGetDuration(file)));
    // Off until RefreshAllAudioClip switches it on again, so that call must follow this loop.
    // FindAudioClipAt does not see sounds that are off.
    a->m_bEnabled = 0;
    ZteeMoveClip(m_hTrackMix1, a->m_hClip, in, out, start);
  }
  RefreshAllAudioClip();
  m_timeline.RelayoutClipTrack();
  m_timeline.RulerSizeChange();
}

// Fits the length of each sound to the room it has, then fits the music to the story. The sounds
// must be sorted by start time, because the room is measured up to the next one in the list. It is
// called after any step that moves, adds or removes frames.
void CStoryboard::RefreshAllAudioClip() {
  CChartTrack* audio = m_timeline.GetAudioTrack();
  const int count = ZteeGetClipCount(m_hTrackVideo1);
  const double storyEnd = count > 0 ? ZteeGetEndTime(ZteeGetClip(m_hTrackVideo1, count - 1)) : 0.0;
  const int fps = m_timeline.m_nFrameRate;
  for (int i = 0; i < audio->GetCount(); ++i) {
    CChartClip* a = audio->GetClipAt(i);
    const double s = ZteeGetStartTime(a->m_hClip), in = ZteeGetInPoint(a->m_hClip);
    ZtHandle file = ZteeGetSourceFile(a->m_hClip);
    const double D = file ? std::max(0.0, ZteeGetDuration(file)) : 0.0;
    double room = storyEnd - s;
    for (int j = i + 1; j < audio->GetCount(); ++j) {
      CChartClip* next = audio->GetClipAt(j);
      // A following sound without length does not limit this one; the search goes on to the next
      // that has some. If none is found, the room reaches to the end of the story.
      if (ZteeGetDuration(next->m_hClip) > 0) {
        room = ZteeGetStartTime(next->m_hClip) - s;
        break;
      }
    }
    // The out point runs to the room after the in point, at most to the
    // end of the file.
    const double out = std::min(in + room, D);
    ZteeMoveClip(m_hTrackMix1, a->m_hClip, in, out, s);
    a->m_bEnabled = 1;
    a->m_nStartFrame = Truncate(s * fps + 0.5);
    // At least one frame long, so that the sound still has some width in the row.
    a->m_nEndFrame = std::max(Truncate((s + out - in) * fps + 0.5), a->m_nStartFrame + 1);
    a->m_nSourceLength = Truncate(ZteeGetOutPoint(a->m_hClip));
    a->m_dRate = fps;
  }
  audio->Relayout();
  if (ZtHandle music = MusicClip()) {
    // The preview is suspended and the player stopped before the music clip changes under them.
    SuspendPreview();
    StopPlayer();
    ZtHandle file = ZteeGetSourceFile(music);
    const double len = std::min(file ? ZteeGetDuration(file) : 0.0, storyEnd);
    // The music is put back to time zero each time and cut to the shorter of its file and the
    // story.
    ZteeMoveClip(m_hTrackMix2, music, 0.0, std::max(len, 0.0), 0.0);
    if (m_pAudioClips != nullptr) {
      // The fades are set again after the move because the end of the clip may have changed.
      m_pAudioClips->SetFadeIn(music);
      m_pAudioClips->SetFadeOut(music);
    }
    if (!m_bCameraMode) ReloadPreview();
  }
  m_timeline.ShowFrameInfo_SelectedClip();
}

CChartClip* CStoryboard::FindAudioClipAt(double time) {
  for (const auto& a : m_timeline.GetAudioTrack()->Clips())
    if (a->m_bEnabled && SameTime(ZteeGetStartTime(a->m_hClip), time)) return a.get();
  return nullptr;
}

void CStoryboard::ShowFrameInfo() {
  const QString frameText = QString::fromStdString(m_timeline.m_strFrameText);
  m_host.SetControlText(IDC_FRAME_LABEL, frameText);
  m_host.SetControlText(IDC_TOTAL_LABEL, QString::fromStdString(m_timeline.m_strTotalText));
  const int slash = frameText.indexOf('/');
  // A slash in the text, as in "3/12", means that a frame is shown, and the part before it is the
  // frame number. Without a slash the audio controls are switched off.
  if (slash >= 0) {
    m_host.SetControlText(IDC_NARRATION_FRAME, ResText(IDS_FRAME_NUMBER,
                                                       {QString::number(frameText.left(slash).trimmed().toInt())}));
    m_host.EnableControl(IDC_ADD_AUDIO_PANEL, true);
    m_host.EnableControl(IDC_NARRATION_REC, true);
    CChartClip* first = m_timeline.GetFirstSelectedClip();
    // With a sound selected it can only be deleted, and adding or recording is off. With a frame
    // selected both are on, and deleting is on only if a sound starts together with that frame.
    if (first && first->m_bLook == 1) {
      m_host.EnableControl(IDC_DEL_AUDIO, true);
      m_host.EnableControl(IDC_ADD_AUDIO_PANEL, false);
      m_host.EnableControl(IDC_NARRATION_REC, false);
    } else {
      m_host.EnableControl(IDC_DEL_AUDIO, first && FindAudioClipAt(ZteeGetStartTime(first->m_hClip)) != nullptr);
    }
  } else {
    m_host.SetControlText(IDC_NARRATION_FRAME, ZtLoadString(IDS_SELECT_A_FRAME));
    m_host.EnableControl(IDC_ADD_AUDIO_PANEL, false);
    m_host.EnableControl(IDC_NARRATION_REC, false);
    m_host.EnableControl(IDC_DEL_AUDIO, false);
  }
  if (m_bCameraMode) m_strStatus = frameText.isEmpty() ? ZtLoadString(IDS_CAMERA) : frameText;
}

void CStoryboard::NotifyEditBegin() {
  SuspendPreview();
  if (m_pPreview) m_pPreview->StopPlayer();
}

// The counterpart of NotifyEditBegin, which suspends the preview and stops the player before clips
// are moved.
void CStoryboard::NotifyEditEnd() {
  // Frames or sound moved in the timeline: the project has changed.
  SetModified(true);
  if (!m_bCameraMode) ReloadPreview();
}

void CStoryboard::NotifyFrameClicked(ZtHandle hClip) {
  if (!m_bCameraMode && m_pPreview) m_pPreview->ShowTimeInPlayer(ZteeGetStartTime(hClip));
}

void CStoryboard::NotifyFrameSelected(ZtHandle hClip) {
  if (m_pDialogs) m_pDialogs->FrameDoubleClicked(hClip);
}

void CStoryboard::NotifyStoryboardMenu(POINT point, ZtHandle hClip) {
  // The address of a local point is sent, so this must stay a SendMessage, which waits for the
  // handler. A posted message would be read after the point is gone.
  SendMessage(m_host.Window(), WM_STORYBOARD_MENU, reinterpret_cast<WPARAM>(&point),
              reinterpret_cast<LPARAM>(hClip));
}

// While a render runs the preview is left alone. ReloadPreview has the same test.
void CStoryboard::SuspendPreview() {
  if (!ZteeIsJoblistRunning(nullptr) && m_pPreview) m_pPreview->SuspendPreview();
}

void CStoryboard::ReloadPreview() {
  if (!ZteeIsJoblistRunning(nullptr) && m_pPreview) m_pPreview->ReloadPreview();
}

// ---------------------------------------------------------------------------
// Storyboard menu and selection

std::vector<StoryboardMenuItem> CStoryboard::GetStoryboardMenu() {
  static const UINT kIds[] = {ID_EDIT_IMPORT_IMAGES, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_DELETE,
                              ID_EDIT_INSERT_BLANK, ID_EDIT_ADD_TEXT, ID_EDIT_DELETE_TEXT,
                              ID_EDIT_RECORD_AUDIO, ID_EDIT_ADD_AUDIO, ID_EDIT_DELETE_AUDIO, ID_EDIT_ADD_INTRO_TITLE,
                              ID_EDIT_ADD_ENDING_TITLE, ID_EDIT_DELETE_TITLE, ID_EDIT_PROPERTIES};
  std::vector<StoryboardMenuItem> items;
  // Every item starts disabled, and the rules below switch on what the selection allows.
  for (UINT id : kIds) items.push_back({id, false, {}});
  auto item = [&](UINT id) -> StoryboardMenuItem& {
    // The result is used without a check, so each id asked for must be in kIds. That holds for the
    // ids written as numbers below as well.
    return *std::find_if(items.begin(), items.end(), [id](const StoryboardMenuItem& i) { return i.id == id; });
  };
  const auto& sel = m_timeline.m_selection;
  if (sel.size() == 1) item(ID_EDIT_PROPERTIES).enabled = true;
  // The first selected object decides: if it is a sound, only deleting it is offered, along with
  // the properties when it is the only one.
  if (!sel.empty() && sel.front()->m_bLook == 1) {
    item(ID_EDIT_DELETE_AUDIO).enabled = true;
    return items;
  }
  for (UINT id : {30015u, 30020u, 30028u, 30029u}) item(id).enabled = true;
  if (!sel.empty())
    for (UINT id : {30016u, 30017u, 30019u}) item(id).enabled = true;
  if (sel.size() == 1) {
    if (FindAudioClipAt(ZteeGetStartTime(sel.front()->m_hClip))) item(ID_EDIT_DELETE_AUDIO).enabled = true;
    for (UINT id : {30024u, 30025u, 30026u}) item(id).enabled = true;
  }
  bool hasTitle = false, intro = false, ending = false, noTitle = false;
  for (CChartClip* c : sel) {
    if (c->m_hTitleFilter != nullptr) {
      hasTitle = true;
      intro = intro || c->m_bIntroTitle;
      ending = ending || c->m_bEndingTitle;
    } else {
      noTitle = true;
    }
  }
  CChartTrack* t = m_timeline.GetClipTrack();
  // An intro title counts only on the first frame and an ending title only on the last. If it is
  // there the menu offers to edit it instead of adding one.
  const bool introExists = t->GetCount() > 0 && t->GetClipAt(0)->m_bIntroTitle;
  const bool endingExists = t->GetCount() > 0 && t->GetClipAt(t->GetCount() - 1)->m_bEndingTitle;
  item(ID_EDIT_ADD_INTRO_TITLE).text = ZtLoadString(introExists ? IDS_EDIT_INTRO_TITLE : IDS_ADD_INTRO_TITLE);
  item(ID_EDIT_ADD_ENDING_TITLE).text = ZtLoadString(endingExists ? IDS_EDIT_ENDING_TITLE : IDS_ADD_ENDING_TITLE);
  if (hasTitle) {
    if (!intro && !ending) {
      if (sel.size() == 1) item(ID_EDIT_ADD_TEXT).text = ZtLoadString(IDS_EDIT_TEXT);
      item(ID_EDIT_DELETE_TEXT).enabled = true;
    } else {
      // Takes back what was switched on above, so this has to come after it. An intro or ending
      // title in the selection can be removed only as a title.
      for (UINT id : {30016u, 30017u, 30018u, 30019u, 30024u}) item(id).enabled = false;
      item(ID_EDIT_DELETE_TITLE).enabled = true;
    }
  } else if (noTitle) {
    item(ID_EDIT_ADD_TEXT).text = ZtLoadString(IDS_ADD_TEXT);
  }
  // Pasting needs something copied, and is not offered while an intro or ending title is selected.
  if (!m_lstClipboard.empty() && !(hasTitle && (intro || ending))) item(ID_EDIT_PASTE).enabled = true;
  return items;
}

void CStoryboard::OnStoryboardMenu(POINT point, ZtHandle) {
  if (ZteeIsJoblistRunning(nullptr) || m_bUiLocked || m_pDialogs == nullptr) return;
  // Zero means that nothing was chosen. The command is posted and not run here, so the menu has
  // finished before it starts.
  if (const UINT chosen = m_pDialogs->RunStoryboardMenu(point, GetStoryboardMenu()))
    m_host.PostToMain(WM_COMMAND, chosen, 0);
}

void CStoryboard::SelectFirstFrame() {
  CChartTrack* t = m_timeline.GetClipTrack();
  if (t->GetCount() == 0) return;
  SelectOnly(t->GetClipAt(0));
  m_timeline.ChangeScroll(t->GetClipAt(0));
  m_timeline.ShowFrameInfo_SelectedClip();
}

void CStoryboard::SelectLastFrame() {
  CChartTrack* t = m_timeline.GetClipTrack();
  if (t->GetCount() == 0) return;
  SelectOnly(t->GetClipAt(t->GetCount() - 1));
  m_timeline.ChangeScroll(t->GetClipAt(t->GetCount() - 1));
  m_timeline.ShowFrameInfo_SelectedClip();
}

void CStoryboard::SelectPrevFrame() {
  CChartTrack* t = m_timeline.GetClipTrack();
  if (t->GetCount() == 0) return;
  auto& sel = m_timeline.m_selection;
  // With nothing selected, this goes to the first frame and SelectNextFrame to the last.
  if (sel.empty()) {
    SelectOnly(t->GetClipAt(0));
    return;
  }
  // Goes back from the object selected last to the first one that has a frame before it. Since
  // m_nIndex counts from one, the frame before is at m_nIndex - 2. With only frame 1 selected none
  // is found and the selection stays.
  for (auto it = sel.rbegin(); it != sel.rend(); ++it)
    if (CChartClip* prev = t->GetClipAt((*it)->m_nIndex - 2)) {
      SelectOnly(prev);
      m_timeline.ChangeScroll(prev);
      m_timeline.ShowFrameInfo_SelectedClip();
      return;
    }
}

void CStoryboard::SelectNextFrame() {
  CChartTrack* t = m_timeline.GetClipTrack();
  if (t->GetCount() == 0) return;
  auto& sel = m_timeline.m_selection;
  if (sel.empty()) {
    SelectOnly(t->GetClipAt(t->GetCount() - 1));
    return;
  }
  // The frame after is at zero-based place m_nIndex, as that number counts from one. On the last
  // frame nothing is found there and the selection stays.
  for (auto it = sel.rbegin(); it != sel.rend(); ++it)
    if (CChartClip* next = t->GetClipAt((*it)->m_nIndex)) {
      SelectOnly(next);
      m_timeline.ChangeScroll(next);
      m_timeline.ShowFrameInfo_SelectedClip();
      return;
    }
}

// Title frames are left out, so a cut or delete of everything keeps them.
void CStoryboard::SelectAllFrames() {
  m_timeline.ClearSelection();
  for (const auto& c : m_timeline.GetClipTrack()->Clips())
    if (!c->IsTitleFrame()) m_timeline.Select(c.get());
  m_timeline.m_bDirty = true;
}
