// Sound on the storyboard: audio clips anchored at frames in "Audio-Mix1"
// (added files and narration), and the background music in "Audio-Mix2"
// with its volume and fades.
#pragma once

#include <storyboard/AudioClipsHost.h>
#include <storyboard/AudioFade.h>

#include <host/StudioHost.h>

#include <QString>

#include <functional>
#include <string>

class CAudioClips {
 public:
  // Asks for one existing sound file in the folder; empty when cancelled.
  // The program's asks through its storyboard dialogs; none: cancelled.
  using FileChooser = std::function<QString(QWidget* parent, const QString& filter, const QString& folder)>;
  // Runs the Volume dialog on the percentage; false when cancelled.
  using VolumeDialog = std::function<bool(QWidget* parent, int* percent)>;

  CAudioClips(IStudioHost& host, IAudioClipsHost& storyboard);

  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  void SetVolumeDialog(VolumeDialog dialog) { m_volumeDialog = std::move(dialog); }

  // Sound file names are bytes, as the file system has them.
  BOOL AddAudioToFrame(const std::string& path, double start, double end);
  ZtHandle OpenAudioFile(const std::string& path);
  void EnableAudioClips(BOOL enable);
  BOOL SetBackgroundMusic(const std::string& path, double start, double end);
  void SetFadeIn(ZtHandle clip);
  void SetFadeOut(ZtHandle clip);

  void OnAddAudio();
  void OnAddAudioFile() { OnAddAudio(); }
  void OnDeleteAudio();
  void OnDelAudio() { OnDeleteAudio(); }
  void OnBackgroundMusicOpen();
  void OnBackgroundMusicClear();
  void OnFadeInOut();
  void OnBackgroundMusicVolume();

  // The music clip of "Audio-Mix2", or null.
  ZtHandle MusicClip();

  QString m_strLastAudioFolder;
  std::string m_strBackgroundMusic;  // the file, or "None"
  int m_nMusicVolume = 100;

 private:
  double LastFrameEnd();
  bool FadesChecked();
  // Asks whether to overwrite audio at the selected frame; false on No.
  bool ConfirmOverwrite();
  // The chosen file's name as bytes; empty when cancelled.
  std::string ChooseAudioFile();

  IStudioHost& m_host;
  IAudioClipsHost& m_storyboard;
  FileChooser m_chooseFile;
  VolumeDialog m_volumeDialog;
};
