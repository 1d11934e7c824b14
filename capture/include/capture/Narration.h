// Narration: the sound-capture devices, the recording format, the level
// monitor and the recorder.
#pragma once

#include <shell/StudioHost.h>

#include <QStringList>

class CNarration {
 public:
  explicit CNarration(IStudioHost& host) : m_host(host) {}
  virtual ~CNarration() = default;

  // Lists the sound-capture devices; the count (0 when there is none).
  int EnumAudioDevices();
  int DeviceCount() const { return static_cast<int>(m_devices.size()); }
  void InitAudioFormat() {}
  void OpenAudioMonitor() {}
  void UpdateRecordControls();
  // Teardown: stops and closes the recorder.
  void CloseRecorder() {}

  // 0 idle, 1 counting down (Countdown() seconds left), 2 recording.
  int RecordState() const { return m_nRecordState; }
  int Countdown() const { return m_nCountdown; }
  double RecordingSeconds() const { return 0.0; }

  void OnRec() {}
  void OnStop() {}
  void OnSoundSetup() {}
  void OnRecordAudio() {}

 private:
  IStudioHost& m_host;
  QStringList m_devices;
  int m_nRecordState = 0, m_nCountdown = 0;
};
