// Wave-in over ALSA capture. Each open device has a thread of its own that
// reads from the PCM into the buffer at the head of the queue and hands each
// filled buffer back through the callback, in queue order. The commands
// Stop, Reset and Close are carried out by that thread, so every callback
// runs there and a caller returns only when its command is done.
#include <audio/mmsystem.h>

#include "alsa_devices.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// State of one open device. The fields down to chunk are set before the thread starts and stay
// fixed; those from queue to framesSinceStart are guarded by mutex.
struct HWAVEIN__ {
  // kNone marks the single command slot as free.
  enum Command { kNone, kStop, kReset, kQuit };

  snd_pcm_t* pcm = nullptr;
  WAVEFORMATEX format{};
  WAVEINPROC callback = nullptr;
  DWORD_PTR instance = 0;
  bool paced = false;  // the device does not keep time itself
  snd_pcm_uframes_t chunk = 256;

  std::mutex mutex;
  std::condition_variable cv;
  // Holds the caller's own headers, not copies, so each must stay alive until it is delivered.
  std::deque<WAVEHDR*> queue;
  bool running = false;
  Command command = kNone;
  std::chrono::steady_clock::time_point startTime;
  long long framesSinceStart = 0;
  std::thread thread;
};

namespace {

// Set of open handles. Looking a pointer up here rejects a closed or made-up handle without
// dereferencing it.
std::mutex g_handlesMutex;
std::set<HWAVEIN> g_handles;

bool Valid(HWAVEIN d) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  return d && g_handles.count(d) != 0;
}

void Notify(HWAVEIN d, UINT message, WAVEHDR* header) {
  if (d->callback) d->callback(d, message, d->instance, reinterpret_cast<DWORD_PTR>(header), 0);
}

// Called with the lock held; unlocks around the callback.
void Deliver(HWAVEIN d, WAVEHDR* h, std::unique_lock<std::mutex>& lock) {
  // The flags change before the callback, which therefore sees a finished header. The caller has
  // already taken it off the queue.
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  lock.unlock();
  // The lock is free here, so other threads can queue buffers meanwhile. h is not touched
  // afterwards, as its owner may have reused or freed it.
  Notify(d, WIM_DATA, h);
  lock.lock();
}

void HaltPcm(HWAVEIN d) {
  if (!d->running) return;
  // Dropping discards frames captured but not yet read; preparing makes the PCM usable for a later
  // start.
  snd_pcm_drop(d->pcm);
  snd_pcm_prepare(d->pcm);
  d->running = false;
}

void DeviceThread(HWAVEIN d) {
  // Sent before the loop, so it precedes every other callback.
  Notify(d, WIM_OPEN, nullptr);
  const DWORD block = d->format.nBlockAlign;
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    // Started but without a buffer, the thread sleeps and reads nothing. A pending command goes
    // before further reading.
    d->cv.wait(lock, [d] { return d->command != HWAVEIN__::kNone || (d->running && !d->queue.empty()); });
    if (d->command != HWAVEIN__::kNone) {
      const HWAVEIN__::Command c = d->command;
      HaltPcm(d);
      if (c == HWAVEIN__::kStop) {
        // Only the head can hold data, since full buffers are handed back at once.
        if (!d->queue.empty() && d->queue.front()->dwBytesRecorded > 0) {
          WAVEHDR* h = d->queue.front();
          d->queue.pop_front();
          Deliver(d, h, lock);
        }
      } else {
        // The queue is checked anew each time, because Deliver releases the lock and another
        // thread may add a buffer.
        while (!d->queue.empty()) {
          WAVEHDR* h = d->queue.front();
          d->queue.pop_front();
          Deliver(d, h, lock);
        }
      }
      if (c == HWAVEIN__::kQuit) {
        lock.unlock();
        Notify(d, WIM_CLOSE, nullptr);
        lock.lock();
      }
      // Cleared only after the callbacks have returned; this is what lets the caller in RunCommand
      // go on.
      d->command = HWAVEIN__::kNone;
      d->cv.notify_all();
      if (c == HWAVEIN__::kQuit) return;
      continue;
    }

    // Only this thread takes buffers off the queue, so the head stays ours
    // while the lock is released for the read.
    WAVEHDR* h = d->queue.front();
    // Space in whole frames: 1000 bytes with 600 recorded and a block of 4 leave 100. A buffer
    // smaller than one frame comes back empty.
    const DWORD room = (h->dwBufferLength - h->dwBytesRecorded) / block;
    if (room == 0) {
      d->queue.pop_front();
      Deliver(d, h, lock);
      continue;
    }
    const snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(d->chunk, room);
    char* dst = h->lpData + h->dwBytesRecorded;
    if (d->paced) {
      // The time at which the last frame of this read would have been recorded. It is counted from
      // the start, so delays do not add up: at 8000 Hz, 800 frames done plus 800 more are due 200
      // ms after the start.
      auto due = d->startTime + std::chrono::microseconds(
                                    (d->framesSinceStart + static_cast<long long>(frames)) * 1000000LL /
                                    d->format.nSamplesPerSec);
      lock.unlock();
      std::this_thread::sleep_until(due);
    } else {
      lock.unlock();
    }
    // What the device does not fill reads as silence.
    std::memset(dst, d->format.wBitsPerSample == 8 ? 0x80 : 0, frames * block);
    // The read may block, so it runs unlocked. A command that arrives meanwhile is seen after it,
    // and the frames read still count.
    snd_pcm_sframes_t n = snd_pcm_readi(d->pcm, dst, frames);
    lock.lock();
    if (n < 0) {
      // After a recovery the same place in the buffer is read again. Otherwise recording halts and
      // the queued buffers stay until a reset.
      if (snd_pcm_recover(d->pcm, static_cast<int>(n), 1) < 0) d->running = false;  // device gone
      continue;
    }
    h->dwBytesRecorded += static_cast<DWORD>(n) * block;
    d->framesSinceStart += n;
    // Full once another frame no longer fits: a 10-byte buffer with a block of 4 goes back with 8
    // bytes.
    if (h->dwBytesRecorded + block > h->dwBufferLength) {
      d->queue.pop_front();
      Deliver(d, h, lock);
    }
  }
}

// Hands a command to the device thread and waits until it is done.
void RunCommand(HWAVEIN d, HWAVEIN__::Command c) {
  std::unique_lock<std::mutex> lock(d->mutex);
  // Waits for the slot, so commands from several threads take turns. Called from a callback this
  // would never return, as the device thread would be waiting for itself.
  d->cv.wait(lock, [d] { return d->command == HWAVEIN__::kNone; });
  d->command = c;
  d->cv.notify_all();
  d->cv.wait(lock, [d] { return d->command == HWAVEIN__::kNone; });
}

bool ValidPcmFormat(const WAVEFORMATEX* f) {
  // The rate and block size checked here are divisors in DeviceThread, so neither may be zero.
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
         (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec > 0 &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

}  // namespace

UINT waveInGetNumDevs() { return static_cast<UINT>(ztaudio::CaptureDevices().size()); }

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
  if (!caps || size < sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
  std::string name;
  // On 64-bit systems a UINT -1 and a UINT_PTR -1 are different numbers; both mean the mapper.
  if (deviceId == WAVE_MAPPER || deviceId == static_cast<UINT_PTR>(-1)) {
    name = "Wave mapper";
  } else {
    auto devices = ztaudio::CaptureDevices();
    if (deviceId >= devices.size()) return MMSYSERR_BADDEVICEID;
    name = devices[deviceId].description;
  }
  std::memset(caps, 0, sizeof(*caps));
  // Copies at most 31 characters into zeroed memory, so a long name is cut but still terminated.
  std::strncpy(caps->szPname, name.c_str(), MAXPNAMELEN - 1);
  caps->dwFormats = 0xFFFFF;
  caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) {
  if (!device) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if ((kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) || (flags & ~CALLBACK_TYPEMASK) != 0)
    return MMSYSERR_INVALFLAG;
  if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
  if (!ValidPcmFormat(format)) return WAVERR_BADFORMAT;

  ztaudio::CaptureDevice dev;
  if (deviceId == WAVE_MAPPER) {
    dev = ztaudio::MapperDevice();
  } else {
    auto devices = ztaudio::CaptureDevices();
    // An id is a position in a list built anew on each call, so it can name another device once
    // the list changes.
    if (deviceId >= devices.size()) return MMSYSERR_BADDEVICEID;
    dev = devices[deviceId];
  }
  snd_pcm_t* pcm = nullptr;
  int err = ztaudio::OpenCapture(dev, *format, &pcm);
  if (err == -EBUSY) return MMSYSERR_ALLOCATED;
  if (err == -EINVAL) return WAVERR_BADFORMAT;
  if (err < 0) return MMSYSERR_NODRIVER;

  auto* d = new HWAVEIN__;
  d->pcm = pcm;
  d->format = *format;
  // Only the fixed structure is copied, so no extra format bytes follow it.
  d->format.cbSize = 0;
  d->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<WAVEINPROC>(callback) : nullptr;
  d->instance = instance;
  d->paced = dev.testTone;
  snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
  // If the query fails, chunk keeps its default of 256 frames.
  if (snd_pcm_get_params(pcm, &bufferSize, &periodSize) == 0 && periodSize > 0) d->chunk = periodSize;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // Registered before the thread starts, so the handle is already valid when WIM_OPEN arrives.
    g_handles.insert(d);
  }
  // WIM_OPEN may run before *device is set, so a callback should use the handle it is passed.
  d->thread = std::thread(DeviceThread, d);
  *device = d;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(device->mutex);
  // Read under the device lock, since the device thread changes this flag under the same lock.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(device->mutex);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(device->mutex);
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  // Keeps one header from being queued twice.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  device->queue.push_back(header);
  device->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN device) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(device->mutex);
  // Starting a running device changes nothing; resetting the clock would upset the pacing.
  if (!device->running) {
    device->running = true;
    device->startTime = std::chrono::steady_clock::now();
    device->framesSinceStart = 0;
    device->cv.notify_all();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  RunCommand(device, HWAVEIN__::kStop);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  RunCommand(device, HWAVEIN__::kReset);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
  if (!Valid(device)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    // Buffers still queued belong to the caller, who gets them back with waveInReset first.
    if (!device->queue.empty()) return WAVERR_STILLPLAYING;
  }
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // Taken out first, so later calls with this handle fail while the device shuts down.
    g_handles.erase(device);
  }
  RunCommand(device, HWAVEIN__::kQuit);
  // The thread uses the PCM and the structure until it ends, so both are released only after the
  // join.
  device->thread.join();
  snd_pcm_close(device->pcm);
  delete device;
  return MMSYSERR_NOERROR;
}
