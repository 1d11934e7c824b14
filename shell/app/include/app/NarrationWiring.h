// What narration asks of the storyboard, the player and the main window,
// answered by the main window's objects.
#pragma once

#include <capture/NarrationHost.h>

class CStudioMainDlg;

// Overrides without a body here are carried out elsewhere through m_main; the inline ones do
// nothing or give a fixed answer, so narration is always told that the selection is empty and that
// there is no audio row.
class CNarrationWiring : public INarrationHost {
 public:
  explicit CNarrationWiring(CStudioMainDlg& main) : m_main(main) {}

  void OnFrameMode() override;
  void SeekToSelectedFrame() override {}
  void EnableAudioClips(BOOL) override {}
  BOOL AddAudioToFrame(const QString&, double, double) override { return FALSE; }
  void OnPlay() override;
  void ShowPlayButton() override;
  void StopPlayer() override;
  void SetUserPaused() override {}
  void SuspendPreview() override;
  void ReloadPreview() override;
  void DisableControls() override;
  void EnableControls() override;
  void ClearFrameInfo() override;
  void FocusTimeline() override;
  bool SelectionEmpty() override { return true; }
  bool HasAudioRow() override { return false; }
  // Returns false without writing through the pointer, so the caller must not read the start time.
  bool FirstSelectedStart(double*) override { return false; }
  int AudioClipsStartingAt(double) override { return 0; }
  QString FrameText() override;
  bool FirstSelectedIsAudioClip() override { return false; }

 private:
  // Not owned: the window must outlive this object.
  CStudioMainDlg& m_main;
};
