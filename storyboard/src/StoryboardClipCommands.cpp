// The storyboard menu's clip properties and Delete Text commands.
#include <storyboard/Storyboard.h>

#include <engine/ZtEditObj.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <controls/MediaInfoDlg.h>
#include <ui/winuser.h>

#include <QImageReader>

#include <algorithm>
#include <cstdio>

namespace {

// Handles two storyboard menu commands, both driven by the timeline's selection. The properties
// command wants exactly one selected, enabled clip; it hands a movie clip to the engine's own
// dialog and shows other clips in a message box filled by ClipPropertiesText. The delete command
// removes title filters from a multiple selection directly, or from a run of frames whose length
// the user gives when one clip is selected. Printf formats into a fixed buffer, so longer text is
// cut.
QString Printf(const char* format, auto... args) {
  char text[4096];
  std::snprintf(text, sizeof text, format, args...);
  return QString::fromUtf8(text);
}

}  // namespace

// The tests run from audio to colour to picture, and whatever matches neither of the first two is
// treated as a picture file. The engine handle must be set, which OnClipProperties checks
// beforehand.
QString CStoryboard::ClipPropertiesText(CChartClip* o) {
  const double s = ZteeGetStartTime(o->m_hClip), e = ZteeGetEndTime(o->m_hClip);
  if (o->m_bLook == 1) {
    WAVEFORMATEX f{};
    // Without a format from the engine the zeroed structure stays, and the text reads Mono and 0
    // Hz.
    if (const WAVEFORMATEX* p = ZteeGetAudioFormat(o->m_hClip)) f = *p;
    return Printf("\nPath : %s\n\nMode : %s\n\nSampling : %d Hz\n\nStart Time : %.2f Sec\n\nEnd Time : %.2f Sec",
                  o->m_strName.c_str(), f.nChannels <= 1 ? "Mono" : "Stereo", static_cast<int>(f.nSamplesPerSec), s,
                  e);
  }
  if (ZteeIsKindOf(o->m_hClip, ZtKindUserClip) && ZteeGetUserClipClass(o->m_hClip) == m_sources.ColorClass()) {
    // A COLORREF keeps red in its lowest byte: 0x00FF8000 is shown as (0,128,255).
    const COLORREF c = CFrameSources::ColorOfClip(o->m_hClip);
    return Printf("\nRGB : (%d,%d,%d)\n\nStart Time : %.2f Sec\n\nEnd Time : %.2f Sec", static_cast<int>(c & 0xFF),
                  static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF), s, e);
  }
  const std::string path = GetClipName(o->m_hClip);
  // An unreadable picture gives an invalid size of -1 by -1, which the max calls below show as 0 *
  // 0.
  const QSize size = QImageReader(QString::fromStdString(path)).size();
  return Printf("\nPath : %s\n\nSize : %d * %d Pixels\n\nStart Time : %.2f Sec\n\nEnd Time : %.2f Sec", path.c_str(),
                std::max(0, size.width()), std::max(0, size.height()), s, e);
}

void CStoryboard::OnClipProperties() {
  if (m_timeline.m_selection.size() != 1) return;
  CChartClip* o = nullptr;
  for (CChartClip* c : m_timeline.m_selection)
    if (c->m_bEnabled) {
      o = c;
      break;
    }
  if (o == nullptr || o->m_hClip == nullptr) return;
  // A clip over a movie file shows its file's properties dialog.
  if (o->m_bLook != 1 && ZteeIsKindOf(o->m_hClip, ZtKindClip) && !ZteeIsKindOf(o->m_hClip, ZtKindUserClip) &&
      ZteeGetSourceFile(o->m_hClip) != nullptr) {
    QWidget* open = g_ZtMpegInfoDlg   ? static_cast<QWidget*>(g_ZtMpegInfoDlg)
                    : g_ZtAviInfoDlg  ? static_cast<QWidget*>(g_ZtAviInfoDlg)
                                      : static_cast<QWidget*>(g_ZtMediaInfoDlg);
    static_cast<ZtEditObj*>(o->m_hClip)->ShowProperties(m_host.Window(), open);
    return;
  }
  m_host.MessageBoxText(ClipPropertiesText(o), MB_OK | MB_ICONINFORMATION);
}

void CStoryboard::OnDeleteText() {
  CChartTrack* track = m_timeline.GetClipTrack();
  if (track == nullptr) return;
  // A clip without a title filter returns early, so it does not mark the project modified. The
  // handle is cleared after the deletion so that no later pass uses it again.
  auto clearText = [&](CChartClip* f) {
    if (f->m_hTitleFilter == nullptr) return;
    ZteeDeleteObject(f->m_hTitleFilter);
    f->m_hTitleFilter = nullptr;
    f->m_bIntroTitle = f->m_bEndingTitle = 0;
    m_timeline.m_bDirty = true;
    SetModified(true);
  };
  if (m_timeline.m_selection.size() != 1) {
    // Iterates over a copy, so the loop does not depend on the selection staying unchanged during
    // the deletions.
    const auto selection = m_timeline.m_selection;
    for (CChartClip* c : selection) clearText(c);
    return;
  }
  const int n = m_pDialogs ? m_pDialogs->AskDeleteTextDuration() : 0;
  if (n <= 0) return;
  CChartClip* first = nullptr;
  for (CChartClip* c : m_timeline.m_selection)
    if (c->m_bEnabled) first = c;
  const int i = first ? track->IndexOf(first) : -1;
  if (i < 0) return;
  // A range of text leaves the intro and ending titles alone.
  for (int k = 0; k < n; ++k) {
    // With the selected frame at index 4 and n = 3, frames 4, 5 and 6 are visited; running past
    // the last frame ends the loop.
    CChartClip* f = track->GetClipAt(i + k);
    if (f == nullptr) break;
    if (!f->IsTitleFrame()) clearText(f);
  }
}
