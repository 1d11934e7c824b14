// Narration: the audio panel's Rec, Stop and Setup commands, the three-second
// countdown, the two level meters fed by the audio monitor, the recording
// stopwatch and the hand-over of a finished recording to the storyboard as an
// audio clip at the frame where recording started.
#pragma once

#include <capture/LevelMeter.h>
#include <capture/NarrationHost.h>
#include <capture/Stopwatch.h>
#include <capture/WaveRecorder.h>

#include <host/StudioHost.h>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QPainter;

// Timer and bitmap ids of the audio panel (its controls: <resources/ResourceIds.h>).
enum : int { IDB_LEVEL_METER = 10165 };
constexpr UINT_PTR IDT_REC_COUNTDOWN = 0x3000;

struct LevelMeterContext {
  CLevelMeterWnd* meter1 = nullptr;
  CLevelMeterWnd* meter2 = nullptr;
  class CNarration* narration = nullptr;
  DWORD reserved = 0;
};

class CNarration {
 public:
  struct SoundDevice {
    GUID guid;
    QString description;
  };
  static constexpr int kMaxSoundDevices = 128;

  CNarration(IStudioHost& host, INarrationHost& storyboard);
  ~CNarration();

  // The folder narration files go to ("AudioCapture" of the work folder).

  // Lists the sound-capture devices; returns their count (0: none).
  int EnumAudioDevices();
  static BOOL AudioDeviceEnumCallback(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context);
  void InitAudioFormat();
  // Creates both meters as children of the window, with the meter picture.
  void CreateMeters(QWidget* parent);

  void OpenAudioMonitor();
  static int AudioMonitorCallback(void* context, WAVEHDR* header);

  void OnRec();
  void OnStop();
  void OnSoundSetup();
  // WM_TIMER of the main window; true when the id was narration's.
  bool OnTimer(UINT_PTR id);
  void UpdateRecordControls();
  // Refreshes the recording time text from the stopwatch.
  void FormatRecordingTime();
  // Draws the countdown or the recording time into the recording area.
  void PaintRecordingArea(QPainter& painter, const QRect& area);
  // Stops and deletes the monitor or the recording (the window closes).
  void CloseRecorder();

  int RecordState() const { return m_nRecordState; }
  int Countdown() const { return m_nCountdown; }
  const QString& RecordTime() const { return m_strRecordTime; }
  const std::string& RecordFile() const { return m_strRecordFile; }
  int SoundDeviceCount() const { return m_nSoundDevices; }
  const std::vector<SoundDevice>& SoundDevices() const { return m_soundDevices; }
  const WAVEFORMATEX& RecordFormat() const { return m_wfxRecord; }
  CLevelMeterWnd* Meter(int index) const { return index == 0 ? m_wndLevel1 : m_wndLevel2; }
  bool HasRecorder() const { return m_pRecorder != nullptr; }

  // The first "wavCap%d.wav" of the folder that does not exist.
  static std::string NextRecordFile(const std::string& folder);

 private:
  void DeleteRecorder();

  IStudioHost& m_host;
  INarrationHost& m_storyboard;
  std::unique_ptr<CWaveRecorder> m_pRecorder;
  std::string m_strRecordFile;
  int m_nRecFormat = 11;
  WAVEFORMATEX m_wfxRecord{};
  int m_nRecBits = 16, m_nRecChannels = 2, m_nRecRate = 22050;
  int m_nSoundDevices = 0;
  std::vector<SoundDevice> m_soundDevices;
  LevelMeterContext m_meterContext;
  QPointer<CLevelMeterWnd> m_wndLevel1;
  QPointer<CLevelMeterWnd> m_wndLevel2;
  int m_nRecordState = 0;
  int m_nCountdown = 0;
  CStopwatch m_stopwatch;
  QString m_strRecordTime;
  // Receives the writer thread's failure on the user-interface thread.
  std::unique_ptr<QObject> m_relay;
};
