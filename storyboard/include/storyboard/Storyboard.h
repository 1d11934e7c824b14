// The storyboard: the movie model in the engine (joblists, edit target,
// tracks, client classes) and the frames the timeline shows for it, over its
// frame sources; the frame editing commands, re-timing, the storyboard menu
// and selection helpers; what a project holds, collected for its session to
// save and put back after the session has read it. It reaches the window
// only through IStudioHost and its dialogs only through IStoryboardDialogs.
#pragma once

#include <resources/ResourceIds.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <engine/ZtObject.h>
#include <host/StudioHost.h>
#include <storyboard/FrameSources.h>
#include <storyboard/ProjectFile.h>
#include <storyboard/ProjectSession.h>
#include <storyboard/StoryboardDialogs.h>
#include <storyboard/StoryboardLinks.h>
#include <storyboard/TimelineModel.h>
#include <storyboard/TitleSettings.h>

// Window messages of the storyboard.
enum : UINT {
  WM_ENGINE_NOTIFY = 0x426,
  WM_STORYBOARD_MENU = 0x431,
};

struct CClipboardFrame {
  double start = 0.0, end = 0.0;
  int kind = 1;  // 0 colour, 1 image
  COLORREF color = 0;
  std::string path;
  bool hasTitle = false;
  int titleType = 1;
  std::string titleText;
  int intro = 0, ending = 0;
  double length = 1.0;
  bool hasAudio = false;
  double audioIn = 0.0, audioOut = 0.0, audioStart = 0.0;
  std::string audioFile;
  double rate = 0.0;
};

class CAudioClips;

class CStoryboard : public ITimelineOwner {
 public:
  explicit CStoryboard(IStudioHost& host);
  ~CStoryboard() override;
  CStoryboard(const CStoryboard&) = delete;
  CStoryboard& operator=(const CStoryboard&) = delete;

  void SetPreview(IStoryboardPreview* p) { m_pPreview = p; }
  void SetCamera(IStoryboardCamera* p) { m_pCamera = p; }
  // The dialogs the commands run; none: every dialog is cancelled.
  void SetDialogs(IStoryboardDialogs* p) { m_pDialogs = p; }
  IStoryboardDialogs* Dialogs() const { return m_pDialogs; }
  // The audio-clip commands; with them the project reader adds sound through
  // them, without them through the storyboard's own minimal placement.
  void SetAudioClips(CAudioClips* p) { m_pAudioClips = p; }

  // Engine set-up, once; the session's temporary folder first.
  void InitEditor();
  static int EditorCallback(void* pUserData, const char* pszJob, int nCode, const char* pszText,
                            int* pExtra);
  int OnEditorEvent(int nCode, const char* pszText, int* pExtra);

  CTimelineModel& Timeline() { return m_timeline; }

  // The picture and colour sources of the frames.
  CFrameSources& FrameSources() { return m_sources; }

  // Frame editing.
  int GetInsertPosition();
  CChartClip* StoryBoard_UserClipPaste(const std::string& path, int n);
  void ShiftFramesAfter(int i, double offset);
  void ImportImageFiles(const QStringList& paths);
  void OnImportImageFiles();
  void CopyFramesToClipboard();
  void InsertClipboardFrames();
  CChartClip* InsertClipboardFrame(const CClipboardFrame& entry, int n);
  void DeleteSelectedFrames();
  void OnCutFrames();
  void OnCopyFrames();
  void OnPasteFrames();
  void OnDeleteFrames();
  void OnInsertBlankFrame();
  int InsertColorFrame(COLORREF color, int n, double d, int frames);
  int InsertImageFrame(const std::string& path, int n, double d, int frames);
  CChartClip* AddColorClip(COLORREF color, int n, double d, int frames);
  CChartClip* AddImageClip(const std::string& path, int n, double d, int frames);
  // A frame that stands for a picture whose file is missing (black).
  static constexpr COLORREF kMissingPictureColor = 0x000000;
  CChartClip* AddMissingPictureClip(const std::string& path, int n, double d, int frames);
  // The files of the placeholder frames, each once, in storyboard order.
  std::vector<std::string> MissingPictures() const;
  static std::string GetFileNameOfPath(const std::string& path);
  std::string GetClipName(ZtHandle hClip) override;
  bool ClipboardEmpty() const { return m_lstClipboard.empty(); }

  // What a camera capture asks of the storyboard (frames counted from 1).
  int FrameCount() { return m_timeline.GetClipTrack()->GetCount(); }
  int HighlightedFrame();
  bool IsEndingTitle(int frame);
  bool UserClipPaste(const QString& path, int position);
  // Selects the frame alone, scrolls it into view and re-times the sound.
  void ShowCapturedFrame(int frame);
  // The first highlighted enabled frame's picture, else the last unmarked one's.
  QString OnionSkinSourceFile();

  // Titles and audio clips as the project reader places them.
  ZtHandle AddFilterToClip(int nType, const std::string& parameters, ZtHandle hTrack,
                           double start, double end);
  CChartClip* FindFrameOfFilter(ZtHandle hFilter);

  // Intro and ending titles, text on frames.
  void OnAddIntroTitle();
  void OnAddEndingTitle();
  void OnAddText();
  void OnAddTitle();
  void OnEndTitle();
  // The title parameter text of a title (BACKCOLOR is the background colour,
  // or -1 for none).
  static std::string TitleParameterText(int index, const std::string& text, const std::string& fontName,
                                        int fontSize, int x, int y, COLORREF textColor, long backColor,
                                        bool bold, bool italic, bool underline);
  ZtHandle BuildTitleParameters(double start, double end, int index, const std::string& text,
                                const std::string& fontName, int fontSize, int x, int y, COLORREF textColor,
                                long backColor, bool bold, bool italic, bool underline);
  int RemoveTitleFrame(CChartClip* pFrame);
  CChartClip* IntroTitleFrame();
  CChartClip* EndingTitleFrame();
  // Clip properties and Delete Text (storyboard menu).
  void OnClipProperties();
  // The properties text of a frame or audio clip.
  QString ClipPropertiesText(CChartClip* o);
  void OnDeleteText();
  CChartClip* AddAudioToFrame(const std::string& path, double start, double end);
  bool SetBackgroundMusic(const std::string& path, double start, double end);
  // The background-music clip of "Audio-Mix2", or null.
  ZtHandle MusicClip() const;

  // Timing, menu, selection.
  void OnFrameRateChange(int index);
  void ApplyFrameDuration(double fps);
  void RefreshAllAudioClip();
  CChartClip* FindAudioClipAt(double time);
  void ShowFrameInfo() override;
  void NotifyEditBegin() override;
  void NotifyEditEnd() override;
  void NotifyFrameSelected(ZtHandle hClip) override;
  void NotifyFrameClicked(ZtHandle hClip) override;
  void NotifyStoryboardMenu(POINT point, ZtHandle hClip) override;
  void SuspendPreview();
  void ReloadPreview();
  std::vector<StoryboardMenuItem> GetStoryboardMenu();
  // Shows the storyboard menu at a point of the timeline window; the chosen
  // command goes to the main window as WM_COMMAND.
  void OnStoryboardMenu(POINT point, ZtHandle hClip);
  void SetTimelineWindow(QWidget* p) { m_pTimelineWindow = p; }
  void SelectFirstFrame();
  void SelectLastFrame();
  void SelectPrevFrame();
  void SelectNextFrame();
  void SelectAllFrames();
  double FrameDuration() const { return m_dFrameDuration; }
  // The rate's entry in the frame-rate list (the storyboard's rate is the
  // one value; the list only shows it).
  int FrameRateIndex() const { return ::FrameRateIndex(m_timeline.m_nFrameRate); }
  void SelectFrameRateCombo(int fps);

  // The engine's edit target, its "Title" track and the registered filter
  // classes (video effect, audio effect, video and audio transition).
  ZtHandle Target() const { return m_hTarget; }
  ZtHandle TrackTitle() const { return m_hTrackTitle; }
  ZtHandle FilterClass(int i) const { return m_hFilterClasses[i]; }

  // Engine tracks, the audio converter class, the audio row and the player
  // as the audio-clip commands reach them.
  ZtHandle TrackVideo1() const { return m_hTrackVideo1; }
  ZtHandle TrackMix1() const { return m_hTrackMix1; }
  ZtHandle TrackMix2() const { return m_hTrackMix2; }
  ZtHandle Converter() const { return m_hConverter; }
  int FrameRate() const { return m_timeline.m_nFrameRate; }
  void ClearSelection() { m_timeline.ClearSelection(); }
  // The engine clips of the enabled selected objects.
  std::vector<ZtHandle> SelectedAudioClips();
  // The engine clips of the audio row's enabled objects by start time.
  std::vector<ZtHandle> AudioRowClips();
  void AddAudioObject(ZtHandle clip, const std::string& name, int firstFrame, int endFrame, int outPoint,
                      double frameRate);
  void SetAudioObjectFrames(ZtHandle clip, int firstFrame, int endFrame);
  void RemoveAudioObject(ZtHandle clip);
  void RepaintAudioRow();
  void StopPlayer();
  void FocusTimeline();

  // Projects: the session opens, saves and starts them.
  CProjectSession& Project() { return m_project; }
  void SetModified(bool b) { m_bModified = b; }
  bool IsModified() const { return m_bModified; }
  // Puts a read project's frames, filters and sounds into the engine and the
  // timeline, as opening does after reading the file.
  void ApplyProject(const ProjectData& data, const std::string& path);
  // Empties the storyboard for a new project: frames, sound, music, titles,
  // pictures, folders, details and strokes.
  void ClearProject();
  // Makes the camera deliver the project's frame size.
  void FitCameraToProject();
  void RemoveTrack(ZtHandle hTrack);
  // The project as the writer stores it, read from the engine and timeline.
  ProjectData CollectProjectData() const;


  // Project state.
  std::string m_strTitle, m_strAuthor, m_strComments;
  int m_nWidth = 640, m_nHeight = 480;
  std::string m_strBackgroundMusic;  // empty: none
  bool m_bBackgroundMusicFade = false;
  std::string m_strCaptureFolder, m_strAudioFolder;
  std::string m_strImageFolder;
  std::vector<KeyDrawingStroke> m_lstStrokes;
  std::string m_strImageCount;
  QString m_strStatus;
  bool m_bCameraMode = false;
  bool m_bUiLocked = false;  // the window's controls are locked

 private:
  double FrameStart(int n);
  void ResetFolders();
  std::string WorkFolder() const;
  void SelectOnly(CChartClip* p);
  // Deletes a frame's anchored sound and its title filter.
  void DeleteFrameAttachments(CChartClip* obj);
  // Presets from an existing title frame, the dialog, then the player
  // stopped and the selection cleared; false when cancelled.
  bool RunTitleDialogFor(CChartClip* existing, CTitleSettings& s);

  // Engine handles.
  ZtHandle m_hTarget = nullptr;
  ZtHandle m_hTrackVideo1 = nullptr, m_hTrackAudio1 = nullptr, m_hTrackTitle = nullptr;
  ZtHandle m_hTrackMix1 = nullptr, m_hTrackMix2 = nullptr;
  ZtHandle m_hFilterClasses[4] = {};
  ZtHandle m_hConverter = nullptr;
  IStudioHost& m_host;
  IStoryboardPreview* m_pPreview = nullptr;
  IStoryboardCamera* m_pCamera = nullptr;
  IStoryboardDialogs* m_pDialogs = nullptr;
  QWidget* m_pTimelineWindow = nullptr;
  CAudioClips* m_pAudioClips = nullptr;
  CFrameSources m_sources;
  CProjectSession m_project;
  CTimelineModel m_timeline;
  double m_dFrameDuration = 0.2;
  bool m_bModified = false;
  std::vector<CClipboardFrame> m_lstClipboard;
};

// The running FILTER_n counter of the program.
extern int g_nFilterSerial;
