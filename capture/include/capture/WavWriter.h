// The WAV writer thread of a narration recording: it receives the recorder's
// thread messages, writes the samples to the narration file as they come and
// completes the 44-byte RIFF/WAVE header when it ends. All disk I/O of a
// recording happens on this thread.
#pragma once

#include <audio/mmsystem.h>
#include <win/threadmsg.h>
#include <win/types.h>

#include <functional>

// Thread messages from the recorder to the writer.
enum : UINT {
  WM_WAVE_NEWFILE = 0x6BC,  // lParam: WaveFileRequest*, owned by the writer
  WM_WAVE_DATA = 0x6BD,     // wParam: posting thread, lParam: WAVEHDR copy with its bytes
  WM_WAVE_STOP = 0x6BE,     // recording stopped; the file stays open
  WM_WAVE_QUIT = 0x6BF,     // finish the file and end the thread
};

struct WaveFileRequest {
  char path[MAX_PATH];  // at most 259 characters and the terminating zero
  WAVEFORMATEX format;
};

#pragma pack(push, 1)
struct ZtWaveHeader {
  DWORD riff;       // "RIFF"
  DWORD riffSize;   // data size + 36
  DWORD wave;       // "WAVE"
  DWORD fmt;        // "fmt "
  DWORD fmtSize;    // 16
  WORD formatTag;
  WORD channels;
  DWORD samplesPerSec;
  DWORD avgBytesPerSec;
  WORD blockAlign;
  WORD bitsPerSample;
  DWORD data;       // "data"
  DWORD dataSize;
};
#pragma pack(pop)
static_assert(sizeof(ZtWaveHeader) == 44);

// The header of a PCM file of the format with `dataSize` bytes of samples.
ZtWaveHeader MakeWaveHeader(const WAVEFORMATEX& format, DWORD dataSize);

// Copies a recorded buffer for WM_WAVE_DATA: a header copy whose data pointer
// points to a copy of the recorded bytes. Null when either allocation fails.
// FreeWaveBufferCopy frees both.
WAVEHDR* CopyWaveBuffer(const WAVEHDR& header);
void FreeWaveBufferCopy(WAVEHDR* copy);

class ZT_WriteSoundFile2 {
 public:
  // Told on the writer thread when the narration file cannot be created; the
  // owner shows the message on its own user-interface thread.
  using FailureNotify = std::function<void()>;

  // Starts a writer thread and returns once its message queue exists. The
  // thread handle is the caller's to wait on and close; the writer object
  // deletes itself when its thread ends. Null when the thread cannot start.
  static ZT_WriteSoundFile2* Create(FailureNotify onFailure, HANDLE* thread);

  DWORD ThreadId() const { return m_threadId; }

 private:
  explicit ZT_WriteSoundFile2(FailureNotify onFailure) : m_onFailure(std::move(onFailure)) {}
  ~ZT_WriteSoundFile2();
  static DWORD ThreadProc(LPVOID self);
  void Run();

  void OnNewFile(WPARAM, LPARAM request);
  void OnWriteBuffer(WPARAM postingThread, LPARAM headerCopy);
  void OnQuit(WPARAM, LPARAM);
  // Writes the header with the sizes so far at the start of the file.
  bool WriteHeader();

  FailureNotify m_onFailure;
  HANDLE m_started = nullptr;
  DWORD m_threadId = 0;
  ZtWaveHeader m_header{};
  int m_file = -1;
  DWORD m_dataSize = 0;
  DWORD m_headerDataSize = 0;  // the data size the file's header carries
};
