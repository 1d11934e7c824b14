// Intro and ending titles and text on frames: each is a Title filter on the
// "Title" track over exactly its frame.
#include <storyboard/Storyboard.h>

#include <storyboard/FilterClip.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kTitleIndex = 12000;

COLORREF ColorOfFrame(ZtHandle hClip) { return CFrameSources::ColorOfClip(hClip); }

}  // namespace

// Builds the text in three parts: an INDEX line, one title= line for each line of the text, then a
// fixed block of settings. "A\r\nB" gives "title=A\ntitle=B\n". The loop writes a piece before it
// tests for the end, so empty text still yields one blank title= line.
std::string CStoryboard::TitleParameterText(int index, const std::string& text, const std::string& fontName,
                                            int fontSize, int x, int y, COLORREF textColor, long backColor,
                                            bool bold, bool italic, bool underline) {
  std::string lines;
  size_t pos = 0;
  for (;;) {
    // Only the pair "\r\n" splits the text; a lone "\n" stays inside its piece.
    const size_t cut = text.find("\r\n", pos);
    lines += "title=" + text.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos) + "\n";
    if (cut == std::string::npos) break;
    pos = cut + 2;
  }
  // The title lines stay out of this buffer, so long text is not cut by its size. The font name is
  // the only string printed here, and it is limited to 255 bytes so that the settings after it
  // still fit.
  char block[1024];
  std::snprintf(block, sizeof block,
                "\nFONTNAME=%s\n\t\tFONTSIZE=%d\n\t\tX=%d\n\t\tY=%d\n\t\tDESTX=2147483647\n\t\tDESTY=2147483647\n"
                "\t\tP0X=2147483647\n\t\tP0Y=2147483647\n\t\tP1X=2147483647\n\t\tP1Y=2147483647\n\t\tFADEIN=0\n"
                "\t\tFADEOUT=0\n\t\tTEXTCOLOR=%ld\n\t\tBACKCOLOR=%ld\n\t\tSHADOWCOLOR=65535\n\t\tBOLD=%d\n"
                "\t\tITALIC=%d\n\t\tUNDERLINE=%d\n\t\tSHADOW=0\n\t\tOUTLINE=0\n\t\tTEXT=1\n\t\tNEON=0\n"
                "NEONPOS=336\nOUTLINECOLOR=0\nOUTLINESIZE=1\nANIPLAY=10.000000\nHORIZONTALWRITING=1\n"
                "VERTICALWRITING=0",
                fontName.substr(0, 255).c_str(), fontSize, x, y, static_cast<long>(textColor), backColor,
                bold ? 1 : 0, italic ? 1 : 0, underline ? 1 : 0);
  return "INDEX=" + std::to_string(index) + "\n" + lines + block;
}

// Start and end are timeline times, and the filter goes on the title track, not on the frame
// itself. The caller must keep the returned handle in m_hTitleFilter, because the other methods
// find, move and delete the title through it.
ZtHandle CStoryboard::BuildTitleParameters(double start, double end, int index, const std::string& text,
                                           const std::string& fontName, int fontSize, int x, int y,
                                           COLORREF textColor, long backColor, bool bold, bool italic,
                                           bool underline) {
  return AddFilterToClip(CFilterClip::Title,
                         TitleParameterText(index, text, fontName, fontSize, x, y, textColor, backColor, bold,
                                            italic, underline),
                         m_hTrackTitle, start, end);
}

// The flag alone is not enough: a frame counts only while it also holds a title filter. The search
// runs from the front, and the one for the ending runs from the back.
CChartClip* CStoryboard::IntroTitleFrame() {
  for (const auto& c : m_timeline.GetClipTrack()->Clips())
    if (c->m_hTitleFilter != nullptr && c->m_bIntroTitle) return c.get();
  return nullptr;
}

CChartClip* CStoryboard::EndingTitleFrame() {
  const auto& clips = m_timeline.GetClipTrack()->Clips();
  for (auto it = clips.rbegin(); it != clips.rend(); ++it)
    if ((*it)->m_hTitleFilter != nullptr && (*it)->m_bEndingTitle) return it->get();
  return nullptr;
}

// Takes out the frame and closes the gap it leaves. The frame's index, duration, class, colour and
// name are all read from live objects, so RemoveClip has to come last: it deletes the engine clip
// and frees f. Returns 0 and changes nothing when there is no frame or no engine clip.
int CStoryboard::RemoveTitleFrame(CChartClip* f) {
  CChartTrack* track = m_timeline.GetClipTrack();
  if (track == nullptr || f == nullptr || f->m_hClip == nullptr) return 0;
  ShiftFramesAfter(track->IndexOf(f) + 1, ZteeGetEndTime(f->m_hClip) - ZteeGetStartTime(f->m_hClip));
  if (ZteeIsKindOf(f->m_hClip, ZtKindUserClip)) {
    // A colour frame gives up its colour holder, and any other user clip gives up the cached
    // frames of its image.
    if (ZteeGetUserClipClass(f->m_hClip) == m_sources.ColorClass()) {
      m_sources.DropColorHolder(ColorOfFrame(f->m_hClip));
    } else {
      m_sources.DropCachedFrames(m_sources.FindImageRecord(GetClipName(f->m_hClip)));
    }
  }
  // Attachments are reached through f, so they go while f still exists.
  DeleteFrameAttachments(f);
  track->RemoveClip(f, true);
  RefreshAllAudioClip();
  return 1;
}

namespace {

// The frame's background and, with a title, its parameter text.
void LoadFrameIntoSettings(CStoryboard& sb, CChartClip* f, CTitleSettings& s) {
  if (ZteeGetUserClipClass(f->m_hClip) == sb.FrameSources().ColorClass()) {
    s.pictureBackground = false;
    s.backColor = ColorOfFrame(f->m_hClip);
  } else {
    s.pictureBackground = true;
    s.backPicture = sb.GetClipName(f->m_hClip);
  }
  // Without a title, or when the filter's data is not a CFilterClip, s.parameters keeps its
  // earlier value.
  if (f->m_hTitleFilter != nullptr)
    if (auto* fc = dynamic_cast<CFilterClip*>(ZteeGetFilterData(f->m_hTitleFilter))) s.parameters = fc->GetParameter();
}

}  // namespace

// Fills the settings from the existing title frame, if there is one, and shows the dialog. False
// means no dialog or a cancel, and the timeline is then untouched. On true the preview is
// suspended and stopped and the selection cleared, so the caller can replace frames and must
// reload the preview afterwards.
bool CStoryboard::RunTitleDialogFor(CChartClip* existing, CTitleSettings& s) {
  s.fontName = ZtLoadString(IDS_DIALOG_FONT).isEmpty() ? "Verdana" : ZtLoadString(IDS_DIALOG_FONT).toStdString();
  if (existing != nullptr) {
    // Rounds to the nearest frame, since a quotient such as 49.9999 would otherwise be cut to 49
    // instead of 50.
    s.frames = static_cast<int>(std::lround(
        (ZteeGetEndTime(existing->m_hClip) - ZteeGetStartTime(existing->m_hClip)) / m_dFrameDuration));
    LoadFrameIntoSettings(*this, existing, s);
  }
  if (!m_pDialogs || !m_pDialogs->RunTitleDialog(s)) return false;
  SuspendPreview();
  if (m_pPreview) m_pPreview->StopPlayer();
  m_timeline.ClearSelection();
  return true;
}

// Replaces the intro title instead of adding a second one. The old frame is removed only after the
// dialog is accepted, so a cancel keeps it.
void CStoryboard::OnAddIntroTitle() {
  CChartTrack* track = m_timeline.GetClipTrack();
  if (track == nullptr) return;
  CTitleSettings s;
  if (!RunTitleDialogFor(IntroTitleFrame(), s)) return;
  // At least one frame is made, so the length cannot be zero. 25 frames of 0.04 s give a length of
  // 1.0.
  const int frames = std::max(1, s.frames);
  const double length = frames * m_dFrameDuration;
  if (CChartClip* intro = IntroTitleFrame()) RemoveTitleFrame(intro);
  const int inserted = s.pictureBackground ? InsertImageFrame(s.backPicture, 0, length, frames)
                                           : InsertColorFrame(s.backColor, 0, length, frames);
  if (inserted) {
    CChartClip* first = track->GetClipAt(0);
    SetModified(true);
    // The new frame sits at index 0, so its title runs from 0.0 to length. A picture background
    // passes -1 as back colour; a plain one passes the frame's own colour.
    ZtHandle h = BuildTitleParameters(0.0, length, kTitleIndex, s.text, s.fontName, s.fontSize, s.x, s.y,
                                      s.textColor, s.pictureBackground ? -1L : static_cast<long>(s.backColor),
                                      s.bold, s.italic, s.underline);
    if (h != nullptr && first != nullptr) {
      first->m_hTitleFilter = h;
      first->m_bIntroTitle = 1;
      first->m_bEndingTitle = 0;
      SelectOnly(first);
      m_timeline.RelayoutClipTrack();
      m_timeline.RulerSizeChange();
      m_timeline.ChangeScroll(first);
    } else {
      // Without a title the new frame has no purpose and is taken out again. A filter that has no
      // frame to hold it is deleted here, as nothing else would keep its handle.
      if (h != nullptr) ZteeDeleteObject(h);
      RemoveTitleFrame(first);
    }
  }
  RefreshAllAudioClip();
  if (!m_bCameraMode) ReloadPreview();
}

void CStoryboard::OnAddEndingTitle() {
  CChartTrack* track = m_timeline.GetClipTrack();
  if (track == nullptr) return;
  CTitleSettings s;
  if (!RunTitleDialogFor(EndingTitleFrame(), s)) return;
  const int frames = std::max(1, s.frames);
  const double length = frames * m_dFrameDuration;
  if (CChartClip* ending = EndingTitleFrame()) RemoveTitleFrame(ending);
  // Counted after the old ending is gone, so that n is the position just past the last remaining
  // frame.
  const int n = track->GetCount();
  const int inserted = s.pictureBackground ? InsertImageFrame(s.backPicture, n, length, frames)
                                           : InsertColorFrame(s.backColor, n, length, frames);
  if (inserted) {
    CChartClip* last = track->GetClipAt(track->GetCount() - 1);
    SetModified(true);
    // The times come from the inserted clip, because its start depends on all the frames before
    // it.
    ZtHandle h = last ? BuildTitleParameters(ZteeGetStartTime(last->m_hClip), ZteeGetEndTime(last->m_hClip),
                                             kTitleIndex, s.text, s.fontName, s.fontSize, s.x, s.y, s.textColor,
                                             s.pictureBackground ? -1L : static_cast<long>(s.backColor), s.bold,
                                             s.italic, s.underline)
                      : nullptr;
    if (h != nullptr) {
      last->m_hTitleFilter = h;
      last->m_bEndingTitle = 1;
      last->m_bIntroTitle = 0;
      SelectOnly(last);
      m_timeline.RelayoutClipTrack();
      m_timeline.RulerSizeChange();
      m_timeline.ChangeScroll(last);
      RefreshAllAudioClip();
    } else {
      RemoveTitleFrame(last);
    }
  }
  if (!m_bCameraMode) ReloadPreview();
}

void CStoryboard::OnAddTitle() {
  OnAddIntroTitle();
  FocusTimeline();
}

void CStoryboard::OnEndTitle() {
  OnAddEndingTitle();
  FocusTimeline();
}

// Puts the same text on a run of frames, beginning at the selected frame with the lowest number.
// No frame is inserted, and each one gets a filter of its own over its own time.
void CStoryboard::OnAddText() {
  CChartTrack* track = m_timeline.GetClipTrack();
  CChartClip* first = nullptr;
  // The selection is not kept in timeline order, so the lowest m_nIndex is searched for. Clips
  // with a nonzero m_bLook, such as sounds, are passed over.
  for (CChartClip* c : m_timeline.m_selection)
    if (c->m_bLook == 0 && c->m_hClip != nullptr && (first == nullptr || c->m_nIndex < first->m_nIndex)) first = c;
  if (track == nullptr || first == nullptr) return;
  CTitleSettings s;
  s.fontName = "Arial";
  LoadFrameIntoSettings(*this, first, s);
  s.fixedBackground = true;
  if (!m_pDialogs || !m_pDialogs->RunTitleDialog(s)) return;
  m_timeline.ClearSelection();
  const int n = std::max(1, s.frames);
  const int i = track->IndexOf(first);
  bool asked = false, overwrite = true;
  for (int k = 0; k < n; ++k) {
    CChartClip* f = track->GetClipAt(i + k);
    // The scan stops at the first titled frame, so the question is asked once and the answer holds
    // for the whole run.
    if (f != nullptr && f->m_hTitleFilter != nullptr && !(f->m_bIntroTitle && f->m_bEndingTitle)) {
      asked = true;
      overwrite = m_host.MessageBoxText(QStringLiteral("Title Exist! Overwrite?"), MB_YESNO) == IDYES;
      break;
    }
  }
  SetModified(true);
  for (int k = 0; k < n; ++k) {
    CChartClip* f = track->GetClipAt(i + k);
    if (f == nullptr) break;
    // After a "no" the run ends at the first titled frame. With five frames asked for and a title
    // on the third, the first two get the text and the rest stay as they are.
    if (asked && !overwrite) {
      if (f->m_hTitleFilter != nullptr) break;
    } else if (f->m_bIntroTitle && f->m_bEndingTitle) {
      continue;
    }
    // The old filter is deleted before its handle is overwritten, and the intro and ending flags
    // go with it, since the new text is neither.
    if (f->m_hTitleFilter != nullptr) {
      ZteeDeleteObject(f->m_hTitleFilter);
      f->m_hTitleFilter = nullptr;
      f->m_bIntroTitle = f->m_bEndingTitle = 0;
    }
    f->m_hTitleFilter = BuildTitleParameters(ZteeGetStartTime(f->m_hClip), ZteeGetEndTime(f->m_hClip), kTitleIndex,
                                             s.text, s.fontName, s.fontSize, s.x, s.y, s.textColor, -1L, s.bold,
                                             s.italic, s.underline);
  }
  m_timeline.m_bDirty = true;
}
