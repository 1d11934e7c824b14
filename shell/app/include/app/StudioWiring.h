// What the camera, narration, audio-clip and export objects ask of the
// storyboard, the player and the main window, answered by the main window's
// objects: one small link per interface, all kept by CStudioWiring.
#pragma once

#include <capture/CaptureSink.h>
#include <capture/NarrationHost.h>
#include <render/ExportLinks.h>
#include <storyboard/AudioClipsHost.h>
#include <storyboard/Playback.h>
#include <storyboard/StoryboardLinks.h>
#include <storyboard/UploaderLink.h>

class CStudioMainDlg;

// The main window every link answers from, and what several links answer alike.
class CWiringLink {
 protected:
  explicit CWiringLink(CStudioMainDlg& main) : m_main(main) {}
  // Frame mode, as its button gives it.
  void FrameModeCommand();
  // The information panel's text.
  void ShowFrameInfo(const QString& text);
  bool SelectedStart(double* start);
  bool SelectedIsAudioClip();
  // The live frame's size, 640 x 480 while there is none.
  void LiveSizeOrDefault(int* width, int* height);

  CStudioMainDlg& m_main;
};

// The storyboard and the player as a capture sees them.
class CCaptureSinkLink : public ICaptureSink, private CWiringLink {
 public:
  explicit CCaptureSinkLink(CStudioMainDlg& main) : CWiringLink(main) {}
  int FrameCount() override;
  int HighlightedFrame() override;
  bool IsEndingTitle(int frame) override;
  void ClearSelection() override;
  bool UserClipPaste(const QString& path, int position) override;
  void ShowCapturedFrame(int frame) override;
  void SetModified() override;
  QString OnionSkinSourceFile() override;
  void ShowPlayer(bool show) override;
  void ShowPlayerAtSelectedFrame() override;
  // The project's values, kept by the storyboard alone.
  QString CaptureFolder() override;
  void CaptureSize(int* width, int* height) override;
  std::vector<KeyDrawingStroke>& KeyDrawingStrokes() override;
};

// The window's controls as the camera sets them.
class CCaptureControlsLink : public ICaptureControls, private CWiringLink {
 public:
  explicit CCaptureControlsLink(CStudioMainDlg& main) : CWiringLink(main) {}
  void SetButtonDown(int id, bool down) override;
  void SetSliderPos(int id, int pos) override;
  void FocusTimeline() override;
  void EnableControls() override;
  void DisableControls() override;
  void ShowTab(int tab) override;
  int CurrentTab() override;
  void SetFrameInfo(const QString& text) override;
  void SetAutoProgress(int percent, int elapsed, int interval) override;
  QString AskPictureFile(const QString& folder) override;
  int PopupMaskMenu(int buttonId) override;
  void ShowReferencePicture(const QString& path) override;
  void ShowChromaPanels(const QImage& camera, const QImage& background) override;
  void RefreshChromaControls() override;
  void CentreKeyRange(float huePercent, float saturationPercent) override;
};

// The storyboard, the player and the window as narration sees them.
class CNarrationLink : public INarrationHost, private CWiringLink {
 public:
  explicit CNarrationLink(CStudioMainDlg& main) : CWiringLink(main) {}
  void OnFrameMode() override;
  void SeekToSelectedFrame() override;
  void EnableAudioClips(BOOL enable) override;
  BOOL AddAudioToFrame(const std::string& path, double start, double end) override;
  void OnPlay() override;
  void ShowPlayButton() override;
  void StopPlayer() override;
  void SetUserPaused() override;
  void SuspendPreview() override;
  void ReloadPreview() override;
  void DisableControls() override;
  void EnableControls() override;
  void ClearFrameInfo() override { ShowFrameInfo(QString()); }
  void FocusTimeline() override;
  bool SelectionEmpty() override;
  bool HasAudioRow() override { return true; }
  bool FirstSelectedStart(double* start) override;
  int AudioClipsStartingAt(double start) override;
  QString FrameText() override;
  bool FirstSelectedIsAudioClip() override;
  std::string AudioFolder() override;
};

// The storyboard and the player as the audio clips see them.
class CAudioClipsLink : public IAudioClipsHost, private CWiringLink {
 public:
  explicit CAudioClipsLink(CStudioMainDlg& main) : CWiringLink(main) {}
  ZtHandle TrackVideo1() override;
  ZtHandle TrackMix1() override;
  ZtHandle TrackMix2() override;
  ZtHandle Converter() override;
  int FrameRate() override;
  bool CameraMode() override;
  bool HasClipRow() override { return true; }
  bool HasAudioRow() override { return true; }
  bool SelectionEmpty() override;
  bool FirstSelectedStart(double* start) override;
  bool FirstSelectedIsAudioClip() override;
  std::vector<ZtHandle> SelectedAudioClips() override;
  void ClearSelection() override;
  std::vector<ZtHandle> AudioRowClips() override;
  void AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                      double frameRate) override;
  void SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame) override;
  void RemoveAudioObject(ZtHandle clip) override;
  void RepaintAudioRow() override;
  void SuspendPreview() override;
  void ReloadPreview() override;
  void StopPlayer() override;
  bool PlayerLoaded() override;
  void LoadPreview() override { ReloadPreview(); }
  void RefreshAllAudioClip() override;
  void SetModified() override;
  void UpdateRecordControls() override;
  void FocusTimeline() override;
};

// The player as the storyboard sees it.
class CStoryboardPreviewLink : public IStoryboardPreview, private CWiringLink {
 public:
  explicit CStoryboardPreviewLink(CStudioMainDlg& main) : CWiringLink(main) {}
  void SuspendPreview() override;
  void ReloadPreview() override;
  void StopPlayer() override;
  void ForgetLoadedPreview() override;
  void ShowTimeInPlayer(double seconds) override;
};

// The camera as the storyboard sees it.
class CStoryboardCameraLink : public IStoryboardCamera, private CWiringLink {
 public:
  explicit CStoryboardCameraLink(CStudioMainDlg& main) : CWiringLink(main) {}
  bool GetFrameSize(int* width, int* height) override;
  void RestartAtSize(int width, int height, unsigned timeoutMs) override;
  void ResetLiveTools() override;
};

// The camera, the narration and the window as playback sees them.
class CPlaybackLink : public IPlaybackLinks, private CWiringLink {
 public:
  explicit CPlaybackLink(CStudioMainDlg& main) : CWiringLink(main) {}
  void OnFrameMode() override;
  bool CameraMode() override;
  bool Recording() override;
  bool StopRecordAtEnd() override;
  void StopRecording() override;
  void GetLiveFrameSize(int* width, int* height) override;
  void ShowControl(int id, bool show) override;
  void FocusTimeline() override;
};

// The storyboard, the player and the uploader as the exports see them.
class CExportLink : public IExportLinks, private CWiringLink {
 public:
  explicit CExportLink(CStudioMainDlg& main) : CWiringLink(main) {}
  ZtHandle Target() override;
  ZtHandle FrameTrack() override;
  std::string ClipName(ZtHandle hClip) override;
  std::vector<std::string> MissingPictures() override;
  void StopPreview() override;
  void RestorePreview() override;
  void AttachRenderGraph(void* graph) override;
  void FocusTimeline() override;
  void UploadProgress(int percent) override;
  void UploadRenderDone() override;
};

// The studio as the uploader hand-off drives it.
class CUploaderOwnerLink : public IUploaderOwner, private CWiringLink {
 public:
  explicit CUploaderOwnerLink(CStudioMainDlg& main) : CWiringLink(main) {}
  bool SaveProjectForUpload() override;
  std::string ProjectPath() const override;
  void LiveFrameSize(int* width, int* height) override { LiveSizeOrDefault(width, height); }
  ZtHandle Target() override;
  void PrepareForRender() override;
  void LockStudio(bool locked) override;
};

class CStudioWiring {
 public:
  explicit CStudioWiring(CStudioMainDlg& main)
      : m_main(main),
        m_captureSink(main),
        m_captureControls(main),
        m_narration(main),
        m_audioClips(main),
        m_preview(main),
        m_camera(main),
        m_playback(main),
        m_export(main),
        m_uploader(main) {}
  CStudioWiring(const CStudioWiring&) = delete;
  CStudioWiring& operator=(const CStudioWiring&) = delete;

  ICaptureSink& CaptureSink() { return m_captureSink; }
  ICaptureControls& CaptureControls() { return m_captureControls; }
  INarrationHost& Narration() { return m_narration; }
  IAudioClipsHost& AudioClips() { return m_audioClips; }
  IStoryboardPreview& Preview() { return m_preview; }
  IStoryboardCamera& Camera() { return m_camera; }
  IPlaybackLinks& Playback() { return m_playback; }
  IExportLinks& Export() { return m_export; }
  IUploaderOwner& Uploader() { return m_uploader; }

  // A frame double-clicked on the timeline: the player moves to it in frame
  // mode, the onion skin takes it in camera mode.
  void OnFrameSelected(ZtHandle clip);

 private:
  CStudioMainDlg& m_main;
  CCaptureSinkLink m_captureSink;
  CCaptureControlsLink m_captureControls;
  CNarrationLink m_narration;
  CAudioClipsLink m_audioClips;
  CStoryboardPreviewLink m_preview;
  CStoryboardCameraLink m_camera;
  CPlaybackLink m_playback;
  CExportLink m_export;
  CUploaderOwnerLink m_uploader;
};
