// What the camera, narration, audio-clip and export objects ask of the
// storyboard, the player and the main window, answered by the main window's
// objects.
#pragma once

#include <capture/CaptureSink.h>
#include <capture/NarrationHost.h>
#include <render/ExportLinks.h>
#include <storyboard/AudioClipsHost.h>
#include <storyboard/Playback.h>
#include <storyboard/StoryboardLinks.h>
#include <storyboard/UploaderLink.h>

class CStudioMainDlg;

class CStudioWiring : public ICaptureSink,
                      public ICaptureControls,
                      public INarrationHost,
                      public IAudioClipsHost,
                      public IStoryboardPreview,
                      public IStoryboardCamera,
                      public IPlaybackLinks,
                      public IExportLinks,
                      public IUploaderOwner {
 public:
  explicit CStudioWiring(CStudioMainDlg& main) : m_main(main) {}

  // The storyboard.
  int FrameCount() override;
  int HighlightedFrame() override;
  bool IsEndingTitle(int frame) override;
  void ClearSelection() override;
  bool UserClipPaste(const QString& path, int position) override;
  void ShowCapturedFrame(int frame) override;
  void SetModified() override;
  QString OnionSkinSourceFile() override;
  // A frame double-clicked on the timeline: the player moves to it in frame
  // mode, the onion skin takes it in camera mode.
  void OnFrameSelected(ZtHandle clip);
  bool SelectionEmpty() override;
  bool HasClipRow() override { return true; }
  bool HasAudioRow() override { return true; }
  bool FirstSelectedStart(double* start) override;
  bool FirstSelectedIsAudioClip() override;
  int AudioClipsStartingAt(double start) override;
  QString FrameText() override;
  std::vector<ZtHandle> SelectedAudioClips() override;
  std::vector<ZtHandle> AudioRowClips() override;
  void AddAudioObject(ZtHandle clip, const QString& name, int firstFrame, int endFrame, int outPoint,
                      double frameRate) override;
  void SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) override;
  void RemoveAudioObject(ZtHandle clip) override;
  void RepaintAudioRow() override;
  void RefreshAllAudioClip() override;
  ZtHandle TrackVideo1() override;
  ZtHandle TrackMix1() override;
  ZtHandle TrackMix2() override;
  ZtHandle Converter() override;
  int FrameRate() override;
  void SeekToSelectedFrame() override;
  // The project's values, kept by the storyboard alone.
  QString CaptureFolder() override;
  QString AudioFolder() override;
  void CaptureSize(int* width, int* height) override;
  std::vector<KeyDrawingStroke>& KeyDrawingStrokes() override;

  // The camera as the storyboard sees it.
  bool GetFrameSize(int* width, int* height) override;
  void RestartAtSize(int width, int height, unsigned timeoutMs) override;
  void ResetLiveTools() override;
  void EnableAudioClips(BOOL enable) override;
  BOOL AddAudioToFrame(const QString& path, double start, double end) override;

  // The player and the preview.
  void ShowPlayer(bool show) override;
  void ShowPlayerAtSelectedFrame() override;
  void OnFrameMode() override;
  bool CameraMode() override;
  void OnPlay() override;
  void ShowPlayButton() override;
  void StopPlayer() override;
  void SetUserPaused() override;
  void SuspendPreview() override;
  void ReloadPreview() override;
  bool PlayerLoaded() override;
  void LoadPreview() override { ReloadPreview(); }
  void ForgetLoadedPreview() override;
  void ShowTimeInPlayer(double seconds) override;

  // Playback.
  bool Recording() override;
  bool StopRecordAtEnd() override;
  void StopRecording() override;
  void GetLiveFrameSize(int* width, int* height) override;
  void ShowControl(int id, bool show) override;

  // The window.
  void SetButtonDown(int id, bool down) override;
  void SetSliderPos(int id, int pos) override;
  void FocusTimeline() override;
  void EnableControls() override;
  void DisableControls() override;
  void ShowTab(int tab) override;
  int CurrentTab() override;
  void SetFrameInfo(const QString& text) override;
  void ClearFrameInfo() override { SetFrameInfo(QString()); }
  void SetAutoProgress(int percent, int elapsed, int interval) override;
  QString AskPictureFile(const QString& folder) override;
  int PopupMaskMenu(int buttonId) override;
  void ShowReferencePicture(const QString& path) override;
  void ShowChromaPanels(const QImage& camera, const QImage& background) override;
  void RefreshChromaControls() override;
  void CentreKeyRange(float huePercent, float saturationPercent) override;
  void UpdateRecordControls() override;

  // The exports.
  ZtHandle Target() override;
  ZtHandle FrameTrack() override { return TrackVideo1(); }
  std::string ClipName(ZtHandle hClip) override;
  std::vector<std::string> MissingPictures() override;
  void StopPreview() override;
  void RestorePreview() override;
  void AttachRenderGraph(void* graph) override;
  void UploadProgress(int percent) override;
  void UploadRenderDone() override;

  // The uploader hand-off.
  bool SaveProjectForUpload() override;
  std::string ProjectPath() const override;
  void LiveFrameSize(int* width, int* height) override { GetLiveFrameSize(width, height); }
  void PrepareForRender() override;
  void LockStudio(bool locked) override;

 private:
  CStudioMainDlg& m_main;
};
