// Audio clips on the storyboard, the background music and its fades.
#pragma once

#include <shell/StudioHost.h>

#include <QString>

class CAudioClips {
 public:
  explicit CAudioClips(IStudioHost& host) : m_host(host) {}
  virtual ~CAudioClips() = default;

  const QString& BackgroundMusicPath() const { return m_strMusicPath; }
  void SetBackgroundMusicPath(const QString& path) { m_strMusicPath = path; }

  void OnAddAudioFile() {}
  void OnAddAudio() {}
  void OnDeleteAudio() {}
  void OnDelAudio() {}
  void OnFadeInOut() {}
  void OnBackgroundMusicOpen() {}
  void OnBackgroundMusicClear() {}
  void OnBackgroundMusicVolume() {}

 private:
  IStudioHost& m_host;
  QString m_strMusicPath;
};
