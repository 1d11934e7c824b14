// The storyboard and project commands of the main window: the engine's movie
// model for the window, the storyboard frames, the project file and the
// recent-project list.
#pragma once

#include <shell/StudioHost.h>

#include <QString>
#include <QStringList>

class CStoryboard {
 public:
  explicit CStoryboard(IStudioHost& host);
  virtual ~CStoryboard();
  CStoryboard(const CStoryboard&) = delete;
  CStoryboard& operator=(const CStoryboard&) = delete;

  // Start-up and teardown.
  void InitTempFolder();
  void InitEditor();
  void LoadRecentProjects();
  void SaveRecentProjects();
  // Teardown: the storyboard's frames and audio clips, the engine tracks and
  // the title plug-ins.
  void RemoveAllClips();
  void RemoveTracks();

  const QString& TempFolder() const { return m_strTempFolder; }
  const QStringList& RecentProjects() const { return m_recent; }

  // Project state.
  bool PromptSaveChanges();
  void SetModified(bool modified) { m_bModified = modified; }
  bool IsModified() const { return m_bModified; }
  BOOL OpenProject(const QString& path, BOOL showErrors);
  const QString& ProjectPath() const { return m_strProjectPath; }
  static QString GetFolderOfPath(const QString& path);
  static QString GetFileNameOfPath(const QString& path);

  // Frames and timing.
  int FrameCount() const { return m_nFrames; }
  int FramesPerSecond() const { return m_nFramesPerSecond; }
  double FrameDuration() const { return m_dFrameDuration; }
  void ApplyFrameDuration(double framesPerSecond, BOOL retime);

  // Keyboard operations.
  void SelectFirstFrame() {}
  void SelectLastFrame() {}
  void SelectPrevFrame() {}
  void SelectNextFrame() {}
  void SelectAllFrames() {}

  // Commands.
  void OnNewProject() {}
  void OnOpenProject() {}
  BOOL OnSaveProject() { return FALSE; }
  void OnSaveProjectAs() {}
  void OnRecentProject(int) {}
  void OnImportImageFiles() {}
  void OnAddImage() {}
  void OnCutFrames() {}
  void OnCopyFrames() {}
  void OnPasteFrames() {}
  void OnDeleteFrames() {}
  void OnDelImage() {}
  void OnInsertBlankFrame() {}
  void OnClipProperties() {}
  void OnAddIntroTitle() {}
  void OnAddEndingTitle() {}
  void OnDeleteTitle() {}
  void OnAddTitle() {}
  void OnEndTitle() {}
  void OnAddText() {}
  void OnDeleteText() {}
  void OnRecordAudio() {}
  void OnFrameRateChange() {}
  void OnZoomMin() {}
  void OnZoomMid() {}
  void OnZoomMax() {}
  LRESULT OnEngineProgress(WPARAM, LPARAM) { return 0; }
  LRESULT OnStoryboardMenu(WPARAM, LPARAM) { return 0; }

 private:
  IStudioHost& m_host;
  QString m_strTempFolder;
  QString m_strProjectPath;
  QStringList m_recent;
  bool m_bModified = false;
  int m_nFrames = 0;
  int m_nFramesPerSecond = 5;
  double m_dFrameDuration = 0.2;
};
