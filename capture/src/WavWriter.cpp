/*
 * Writes recorded sound to a WAV file on a thread of its own, driven by posted messages. Create
 * starts the thread, a new-file message opens the file, data messages append to it and a quit
 * message ends the loop. Requests and buffer copies belong to the writer once posted, and it frees
 * them. The writer object deletes itself at the end of its thread, so its creator waits on the
 * thread handle and must not delete it.
 */
#include <capture/WavWriter.h>

#include <win/sync.h>
#include <win/thread.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

ZtWaveHeader MakeWaveHeader(const WAVEFORMATEX& f, DWORD dataSize) {
  ZtWaveHeader h{};
  h.riff = MAKEFOURCC('R', 'I', 'F', 'F');
  // The RIFF size leaves out the first 8 of the 44 header bytes, so 88200 data bytes give 88236.
  h.riffSize = dataSize + 36;
  h.wave = MAKEFOURCC('W', 'A', 'V', 'E');
  h.fmt = MAKEFOURCC('f', 'm', 't', ' ');
  h.fmtSize = 16;
  h.formatTag = f.wFormatTag;
  h.channels = f.nChannels;
  h.samplesPerSec = f.nSamplesPerSec;
  h.avgBytesPerSec = f.nAvgBytesPerSec;
  h.blockAlign = f.nBlockAlign;
  h.bitsPerSample = f.wBitsPerSample;
  h.data = MAKEFOURCC('d', 'a', 't', 'a');
  h.dataSize = dataSize;
  return h;
}

// Makes a deep copy, because the recorder hands the original buffer back to the device while the
// writer may still be working. Returns null if memory runs out.
WAVEHDR* CopyWaveBuffer(const WAVEHDR& header) {
  auto* copy = static_cast<WAVEHDR*>(std::malloc(sizeof(WAVEHDR)));
  if (!copy) return nullptr;
  *copy = header;
  // Cleared so that an empty copy does not share the device's buffer, which FreeWaveBufferCopy
  // would then free.
  copy->lpData = nullptr;
  if (header.dwBytesRecorded > 0) {
    copy->lpData = static_cast<char*>(std::malloc(header.dwBytesRecorded));
    if (!copy->lpData) {
      std::free(copy);
      return nullptr;
    }
    std::memcpy(copy->lpData, header.lpData, header.dwBytesRecorded);
  }
  return copy;
}

void FreeWaveBufferCopy(WAVEHDR* copy) {
  if (!copy) return;
  std::free(copy->lpData);
  std::free(copy);
}

// On failure both the result and the thread handle are null. On success the caller has to close
// the handle.
ZT_WriteSoundFile2* ZT_WriteSoundFile2::Create(FailureNotify onFailure, HANDLE* thread) {
  *thread = nullptr;
  auto* writer = new (std::nothrow) ZT_WriteSoundFile2(std::move(onFailure));
  if (!writer) return nullptr;
  writer->m_started = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = writer->m_started ? CreateThread(nullptr, 0, ThreadProc, writer, 0, &writer->m_threadId) : nullptr;
  if (!t) {
    if (writer->m_started) CloseHandle(writer->m_started);
    delete writer;
    return nullptr;
  }
  // The queue exists once the thread has started, so no post can be lost.
  HANDLE started = writer->m_started;
  WaitForSingleObject(started, INFINITE);
  CloseHandle(started);
  *thread = t;
  return writer;
}

DWORD ZT_WriteSoundFile2::ThreadProc(LPVOID self) {
  static_cast<ZT_WriteSoundFile2*>(self)->Run();
  return 0;
}

void ZT_WriteSoundFile2::Run() {
  MSG msg;
  // Peeking makes the system create this thread's message queue, which has to exist before the
  // event is signalled.
  PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(m_started);  // the creator closes the event once it has waited
  while (GetMessage(&msg, nullptr, 0, 0)) {
    switch (msg.message) {
      case WM_WAVE_NEWFILE: OnNewFile(msg.wParam, msg.lParam); break;
      case WM_WAVE_DATA: OnWriteBuffer(msg.wParam, msg.lParam); break;
      case WM_WAVE_STOP: break;
      case WM_WAVE_QUIT: OnQuit(msg.wParam, msg.lParam); break;
      default: break;
    }
  }
  // The destructor completes and closes the file, so it is finished by the time the thread handle
  // is signalled.
  delete this;
}

// While a file is open, a further request is freed without effect.
void ZT_WriteSoundFile2::OnNewFile(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<WaveFileRequest*>(lParam);
  if (!request) return;
  if (m_file < 0) {
    int fd = open(request->path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    m_file = open(request->path, O_WRONLY | O_CLOEXEC);
    if (m_file < 0) {
      if (m_onFailure) m_onFailure();
    } else {
      m_header = MakeWaveHeader(request->format, 0);
      m_header.riffSize = 0;
      m_dataSize = 0;
      m_headerDataSize = 0;
      if (write(m_file, &m_header, sizeof(m_header)) != static_cast<ssize_t>(sizeof(m_header))) {
        close(m_file);
        m_file = -1;
        if (m_onFailure) m_onFailure();
      }
    }
  }
  delete request;
}

void ZT_WriteSoundFile2::OnWriteBuffer(WPARAM, LPARAM lParam) {
  auto* copy = reinterpret_cast<WAVEHDR*>(lParam);
  if (!copy) return;
  if (m_file >= 0 && copy->lpData && copy->dwBytesRecorded > 0) {
    ssize_t n = write(m_file, copy->lpData, copy->dwBytesRecorded);
    if (n > 0) m_dataSize += static_cast<DWORD>(n);
    // Keep the header's sizes at most a second of sound behind, so that a
    // recording cut short by a crash stays readable up to there.
    if (m_dataSize - m_headerDataSize >= m_header.avgBytesPerSec) WriteHeader();
  }
  FreeWaveBufferCopy(copy);
}

// The quit takes effect after messages already in the queue, so sound posted earlier is still
// written.
void ZT_WriteSoundFile2::OnQuit(WPARAM, LPARAM) { PostQuitMessage(0); }

bool ZT_WriteSoundFile2::WriteHeader() {
  m_header.riffSize = m_dataSize + 36;
  m_header.dataSize = m_dataSize;
  // Writing at offset 0 with pwrite leaves the file position at the end, where the next sound
  // goes. After a failure the old mark stays, so the next buffer tries again.
  if (pwrite(m_file, &m_header, sizeof(m_header), 0) != static_cast<ssize_t>(sizeof(m_header))) return false;
  m_headerDataSize = m_dataSize;
  return true;
}

ZT_WriteSoundFile2::~ZT_WriteSoundFile2() {
  if (m_file >= 0) {
    WriteHeader();
    close(m_file);
    m_file = -1;
  }
}
