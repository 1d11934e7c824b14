/*
 * Passes narration requests on to the main dialog m_main and to the playback and storyboard
 * objects reached through it, so m_main must outlive this object.
 */
#include <app/NarrationWiring.h>
#include <app/StudioMainDlg.h>

#include <capture/CameraCapture.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>

#include <ui/message.h>

void CNarrationWiring::OnFrameMode() { m_main.OnCommand(20223); }

void CNarrationWiring::OnPlay() { m_main.Playback().OnPlay(); }

// Either button may be absent, in which case its step is skipped.
void CNarrationWiring::ShowPlayButton() {
  if (QWidget* pause = GetDlgItem(&m_main, 20191)) pause->hide();
  if (QWidget* play = GetDlgItem(&m_main, 20167)) play->show();
}

void CNarrationWiring::StopPlayer() { m_main.Playback().StopPlayer(); }

// The preview timer stays stopped until something sets it again.
void CNarrationWiring::SuspendPreview() { m_main.KillTimer(IDT_PREVIEW); }

void CNarrationWiring::ReloadPreview() { m_main.Playback().LoadPreview(0, 1); }

void CNarrationWiring::DisableControls() { m_main.DisableControls(); }

void CNarrationWiring::EnableControls() { m_main.EnableControls(); }

void CNarrationWiring::ClearFrameInfo() { m_main.SetControlText(20199, QString()); }

void CNarrationWiring::FocusTimeline() { m_main.FocusTimeline(); }

// The position is fixed at 0: with 24 frames the text is "0 / 24 Frame".
QString CNarrationWiring::FrameText() {
  return QString("%1 / %2 Frame").arg(0).arg(m_main.Storyboard().FrameCount());
}
