// Records PCM sound from the wave-in device: 256 buffers stay queued at the
// device; a capture thread of the recorder takes each filled buffer, gives it
// to the owner's callback, hands it back to the device and, with a writer,
// posts a copy to the WAV writer thread.
#pragma once

#include <capture/WavWriter.h>

#include <audio/mmsystem.h>
#include <win/sync.h>
#include <win/types.h>

#include <deque>
#include <mutex>
#include <string>

// Per-buffer callback of the owner, on the capture thread; the result is
// ignored.
using WaveBufferCallbackFn = int (*)(void* userData, WAVEHDR* header);

class CWaveRecorder {
 public:
  static constexpr int kBufferCount = 256;

  CWaveRecorder(int bitsPerSample, int channels, int sampleRate, int samplesPerBuffer, int withWriter);
  virtual ~CWaveRecorder();
  CWaveRecorder(const CWaveRecorder&) = delete;
  CWaveRecorder& operator=(const CWaveRecorder&) = delete;

  void SetFileName(const std::string& path) { m_fileName = path; }
  void SetCallback(void* userData, WaveBufferCallbackFn callback);
  // Told on the writer thread when the narration file cannot be created.
  void SetWriterFailureNotify(ZT_WriteSoundFile2::FailureNotify notify) { m_writerFailure = std::move(notify); }

  int Open(WAVEINPROC waveInProc, DWORD openFlags, UINT deviceId);
  int Start();
  int StartRecording();
  int Stop();
  int Close();

  int GetBitsPerSample() const { return m_bitsPerSample; }
  int GetChannels() const { return m_channels; }
  DWORD GetBufferSize() const { return m_bufferSize; }
  const WAVEFORMATEX& GetFileFormat() const { return m_fileFormat; }

  int CreateWriterThread(int flag);
  int StopWriterThread();

  static void WaveInProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

 private:
  static DWORD CaptureThreadProc(LPVOID self);
  void OnBufferDone(WAVEHDR* header);
  // Ends the capture thread, if one runs, and closes its handle.
  void EndCaptureThread();
  void FreeBuffers();
  static WAVEFORMATEX MakeFormat(int bits, int channels, int rate);

  WORD m_bitsPerSample;
  WORD m_channels;
  DWORD m_sampleRate;
  DWORD m_bufferSize;
  WAVEFORMATEX m_fileFormat;
  WAVEFORMATEX m_deviceFormat{};
  WAVEHDR* m_headers[kBufferCount] = {};
  char* m_buffers[kBufferCount] = {};
  HWAVEIN m_device = nullptr;
  HANDLE m_dataEvent = nullptr;
  HANDLE m_stopEvent = nullptr;
  // Completed buffers in completion order, from the device's callback to
  // the capture thread; each is processed once.
  std::mutex m_doneMutex;
  std::deque<WAVEHDR*> m_done;
  HANDLE m_captureThread = nullptr;
  bool m_started = false;
  bool m_opened = false;
  WaveBufferCallbackFn m_callback = nullptr;
  void* m_callbackData = nullptr;
  std::string m_fileName;
  int m_withWriter;
  ZT_WriteSoundFile2* m_writer = nullptr;
  HANDLE m_writerThread = nullptr;
  ZT_WriteSoundFile2::FailureNotify m_writerFailure;
};
