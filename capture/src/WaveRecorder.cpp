/*
 * Records from a wave input device through a ring of reused buffers. The device callback queues a
 * finished buffer and signals the capture thread, which passes it to the user callback, posts a
 * copy to the writer thread if there is one, and returns the buffer to the device. The order of
 * calls is Open, then Start or StartRecording, then Stop and Close. Shutdown ends the capture
 * thread before the writer, since the first posts to the second.
 */
#include <capture/WaveRecorder.h>

#include <win/thread.h>

#include <cstdlib>
#include <cstring>
#include <new>

// For 16-bit stereo at 44100 Hz the block is 4 bytes and the rate 176400 bytes per second.
WAVEFORMATEX CWaveRecorder::MakeFormat(int bits, int channels, int rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;
  return f;
}

// The buffer size is in bytes: 1024 samples of 16-bit stereo take 4096. A negative sample count
// falls back to 1024.
CWaveRecorder::CWaveRecorder(int bitsPerSample, int channels, int sampleRate, int samplesPerBuffer,
                             int withWriter)
    : m_bitsPerSample(static_cast<WORD>(bitsPerSample)),
      m_channels(static_cast<WORD>(channels)),
      m_sampleRate(static_cast<DWORD>(sampleRate)),
      m_bufferSize(static_cast<DWORD>((bitsPerSample / 8) * channels * (samplesPerBuffer < 0 ? 1024 : samplesPerBuffer))),
      m_fileFormat(MakeFormat(bitsPerSample, channels, sampleRate)),
      m_withWriter(withWriter) {
  if (withWriter) CreateWriterThread(1);
}

CWaveRecorder::~CWaveRecorder() {
  // The capture thread uses the device, the callback and the writer, so it has to end before any
  // of them goes away.
  EndCaptureThread();
  if (m_started) Stop();
  if (m_opened) Close();
  StopWriterThread();
  if (m_dataEvent) CloseHandle(m_dataEvent);
  if (m_stopEvent) CloseHandle(m_stopEvent);
  m_callback = nullptr;
  FreeBuffers();
}

void CWaveRecorder::SetCallback(void* userData, WaveBufferCallbackFn callback) {
  m_callbackData = userData;
  m_callback = callback;
}

// Returns 1 on success and 0 on failure or when already open. Buffers allocated by a failed
// attempt are kept and used by the next one.
int CWaveRecorder::Open(WAVEINPROC waveInProc, DWORD openFlags, UINT deviceId) {
  if (m_opened) return 0;
  for (int i = 0; i < kBufferCount; ++i) {
    if (!m_headers[i]) m_headers[i] = new (std::nothrow) WAVEHDR{};
    if (!m_buffers[i]) m_buffers[i] = new (std::nothrow) char[m_bufferSize];
    if (!m_headers[i] || !m_buffers[i]) return 0;
    WAVEHDR* h = m_headers[i];
    *h = WAVEHDR{};
    h->lpData = m_buffers[i];
    h->dwBufferLength = m_bufferSize;
    // Lets the static device callback find its recorder from the header alone.
    h->dwUser = reinterpret_cast<DWORD_PTR>(this);
    h->dwLoops = 1;
  }
  m_deviceFormat = MakeFormat(m_bitsPerSample, m_channels, static_cast<int>(m_sampleRate));
  HWAVEIN device = nullptr;
  WAVEINPROC proc = waveInProc ? waveInProc : &CWaveRecorder::WaveInProc;
  if (waveInOpen(&device, deviceId, &m_deviceFormat, reinterpret_cast<DWORD_PTR>(proc), 0, openFlags) !=
          MMSYSERR_NOERROR ||
      !device)
    return 0;
  m_device = device;
  if (!m_dataEvent) m_dataEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!m_stopEvent) m_stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  m_opened = true;
  return 1;
}

// All buffers are queued before the device starts, so it has somewhere to record from the first
// moment.
int CWaveRecorder::Start() {
  if (!m_opened) return 0;
  for (WAVEHDR* h : m_headers) {
    if (waveInPrepareHeader(m_device, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
    if (waveInAddBuffer(m_device, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
  }
  m_started = true;
  if (!m_captureThread) m_captureThread = CreateThread(nullptr, 0, CaptureThreadProc, this, 0, nullptr);
  waveInStart(m_device);
  if (m_captureThread) SetThreadPriority(m_captureThread, THREAD_PRIORITY_HIGHEST);
  return 1;
}

int CWaveRecorder::StartRecording() {
  // The request holds at most 259 characters: a longer path is refused
  // rather than cut to another file's name.
  if (m_fileName.size() >= MAX_PATH) return 0;
  if (!Start()) return 0;
  if (m_writer) {
    auto* request = new (std::nothrow) WaveFileRequest{};
    if (request) {
      std::memcpy(request->path, m_fileName.c_str(), m_fileName.size() + 1);
      request->format = m_fileFormat;
      // A successful post hands the request to the writer; otherwise it is still owned here and
      // has to be freed.
      if (!PostThreadMessage(m_writer->ThreadId(), WM_WAVE_NEWFILE, 0, reinterpret_cast<LPARAM>(request)))
        delete request;
    }
  }
  return 1;
}

// Only queues and signals, because calling wave functions from inside a device callback can
// deadlock.
void CWaveRecorder::WaveInProc(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message != WIM_DATA) return;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  auto* self = reinterpret_cast<CWaveRecorder*>(header->dwUser);
  {
    std::lock_guard<std::mutex> lock(self->m_doneMutex);
    self->m_done.push_back(header);
  }
  SetEvent(self->m_dataEvent);
}

DWORD CWaveRecorder::CaptureThreadProc(LPVOID p) {
  auto* self = static_cast<CWaveRecorder*>(p);
  const HANDLE events[2] = {self->m_dataEvent, self->m_stopEvent};
  for (;;) {
    // The data event resets itself and does not count, so several buffers finished close together
    // may cause a single wake-up. The inner loop therefore empties the whole queue.
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // Every buffer completed so far is handled, in completion order, also
    // when the stop event woke the thread.
    for (;;) {
      WAVEHDR* h = nullptr;
      {
        std::lock_guard<std::mutex> lock(self->m_doneMutex);
        if (self->m_done.empty()) break;
        h = self->m_done.front();
        self->m_done.pop_front();
      }
      // Called with the mutex released, so the device callback can queue more buffers meanwhile.
      self->OnBufferDone(h);
    }
    if (r != WAIT_OBJECT_0) break;  // the stop event, or a failed wait
  }
  return 0;
}

// The callback and the copy come before the buffer goes back to the device, which may then
// overwrite it. The copy belongs to the writer once posted and is freed here if posting fails.
void CWaveRecorder::OnBufferDone(WAVEHDR* header) {
  if (m_callback) m_callback(m_callbackData, header);
  WAVEHDR* copy = m_writer ? CopyWaveBuffer(*header) : nullptr;
  waveInUnprepareHeader(m_device, header, sizeof(WAVEHDR));
  waveInPrepareHeader(m_device, header, sizeof(WAVEHDR));
  waveInAddBuffer(m_device, header, sizeof(WAVEHDR));
  if (copy && !PostThreadMessage(m_writer->ThreadId(), WM_WAVE_DATA, GetCurrentThreadId(),
                                 reinterpret_cast<LPARAM>(copy)))
    FreeWaveBufferCopy(copy);
}

// Returns 0 if nothing runs or the device refuses, in which case the started flag stays set.
int CWaveRecorder::Stop() {
  if (!m_opened || !m_started) return 0;
  if (waveInStop(m_device) != MMSYSERR_NOERROR) return 0;
  if (m_writer) PostThreadMessage(m_writer->ThreadId(), WM_WAVE_STOP, 0, 0);
  m_started = false;
  return 1;
}

// Waits for the thread, so it must not be called from the buffer callback, which runs on that same
// thread. A second call does nothing.
void CWaveRecorder::EndCaptureThread() {
  if (!m_captureThread) return;
  SetEvent(m_stopEvent);
  WaitForSingleObject(m_captureThread, INFINITE);
  CloseHandle(m_captureThread);
  m_captureThread = nullptr;
}

// May be called without a prior Stop; if that stop fails, -1 is returned with the device still
// open. The writer is not created again by a later Open.
int CWaveRecorder::Close() {
  EndCaptureThread();
  StopWriterThread();
  if (m_started && !Stop()) return -1;
  if (m_opened) {
    // Makes the device give back its pending buffers, as a buffer still queued cannot be
    // unprepared.
    waveInReset(m_device);
    for (WAVEHDR* h : m_headers)
      if (h) waveInUnprepareHeader(m_device, h, sizeof(WAVEHDR));
    waveInReset(m_device);
    waveInClose(m_device);
    m_device = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m_doneMutex);
    // The reset can queue headers through WaveInProc after the capture thread has ended; they are
    // dropped before their memory is freed.
    m_done.clear();
  }
  FreeBuffers();
  m_opened = false;
  m_started = false;
  return 1;
}

void CWaveRecorder::FreeBuffers() {
  for (int i = 0; i < kBufferCount; ++i) {
    delete m_headers[i];
    delete[] m_buffers[i];
    // Null pointers make a repeated call harmless and tell Open to allocate again.
    m_headers[i] = nullptr;
    m_buffers[i] = nullptr;
  }
}

int CWaveRecorder::CreateWriterThread(int flag) {
  if (!flag) return 0;
  StopWriterThread();
  // The lambda looks up m_writerFailure when a failure happens, so the notification can be set
  // after construction. It runs on the writer thread.
  m_writer = ZT_WriteSoundFile2::Create(
      [this] {
        if (m_writerFailure) m_writerFailure();
      },
      &m_writerThread);
  return m_writer ? 1 : 0;
}

// The wait returns after the queued sound has been written and the file closed, so the caller can
// use the file at once.
int CWaveRecorder::StopWriterThread() {
  if (m_writer) {
    PostThreadMessage(m_writer->ThreadId(), WM_WAVE_QUIT, 0, 0);
    WaitForSingleObject(m_writerThread, INFINITE);
    CloseHandle(m_writerThread);
    m_writerThread = nullptr;
    m_writer = nullptr;  // the writer thread deleted its object
  }
  return 1;
}
