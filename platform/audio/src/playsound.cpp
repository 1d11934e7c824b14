// PlaySound over ALSA playback: one sound at a time on a thread of its own.
#include <audio/mmsystem.h>

#include "alsa_devices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct WaveImage {
  WAVEFORMATEX format{};
  std::vector<unsigned char> data;
};

DWORD Le32(const unsigned char* p) {
  // Each byte is widened before the shift, since p[3] << 24 in int could overflow. Reading
  // bytewise also works at any alignment.
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
WORD Le16(const unsigned char* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// Reads a RIFF/WAVE image of PCM samples. The RIFF size bounds the walk; a
// data chunk that claims more than there is plays what there is.
bool ParseWave(const unsigned char* p, size_t size, WaveImage* out) {
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  // The RIFF size does not count the first 8 bytes: a stored 1036 means an image of 1044 bytes.
  size = std::min<size_t>(size, static_cast<size_t>(Le32(p + 4)) + 8);
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= size) {
    const unsigned char* chunk = p + at;
    const size_t length = Le32(chunk + 4);
    // The loop condition guarantees 8 bytes for the chunk header, so this subtraction cannot wrap.
    const size_t avail = std::min(length, size - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && avail >= 16) {
      out->format.wFormatTag = Le16(chunk + 8);
      out->format.nChannels = Le16(chunk + 10);
      out->format.nSamplesPerSec = Le32(chunk + 12);
      out->format.nAvgBytesPerSec = Le32(chunk + 16);
      out->format.nBlockAlign = Le16(chunk + 20);
      out->format.wBitsPerSample = Le16(chunk + 22);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
      // Reached only after a format chunk; a data chunk that comes earlier is skipped like an
      // unknown one.
      const WAVEFORMATEX& f = out->format;
      // This also makes nBlockAlign 1, 2 or 4, so the modulo below and the division in Write never
      // divide by zero.
      if (f.wFormatTag != WAVE_FORMAT_PCM || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
          f.nChannels < 1 || f.nChannels > 2 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
        return false;
      // Cuts the samples to whole frames: 1003 bytes with a block of 4 become 1000.
      out->data.assign(chunk + 8, chunk + 8 + avail - avail % f.nBlockAlign);
      return true;
    }
    // Chunks are padded to an even length, so one of 5 bytes advances by 14.
    at += 8 + length + (length & 1);
  }
  return false;
}

// mutex_ guards thread_ and lets one Play or Stop run at a time. Write must not lock it, because
// StopLocked joins the playing thread while holding it; cancel_ is atomic for that reason.
class Player {
 public:
  ~Player() { Stop(); }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    StopLocked();
  }

  bool Play(WaveImage image, bool async) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old sound has closed its PCM by the time this returns, so an output that allows one user
    // can be opened again.
    StopLocked();
    snd_pcm_t* pcm = nullptr;
    if (ztaudio::OpenPlayback(image.format, &pcm) < 0) return false;
    // StopLocked left this set; it is cleared after the join and before the new sound starts,
    // which would otherwise end at once.
    cancel_ = false;
    if (!async) {
      Write(pcm, image);
      return true;
    }
    // The thread takes over the samples and the PCM, which Write closes.
    thread_ = std::thread([this, pcm, image = std::move(image)] { Write(pcm, image); });
    return true;
  }

 private:
  void StopLocked() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void Write(snd_pcm_t* pcm, const WaveImage& image) {
    const size_t block = image.format.nBlockAlign;
    const size_t frames = image.data.size() / block;
    size_t done = 0;
    while (done < frames && !cancel_) {
      // Small writes bound the wait for a cancel: 1024 frames are about 23 ms at 44100 Hz.
      const size_t n = std::min<size_t>(frames - done, 1024);
      snd_pcm_sframes_t w = snd_pcm_writei(pcm, image.data.data() + done * block, n);
      if (w < 0) {
        // After a recovered underrun done is unchanged, so the same frames are written again.
        if (snd_pcm_recover(pcm, static_cast<int>(w), 1) < 0) break;
        continue;
      }
      done += static_cast<size_t>(w);
    }
    // A cancelled sound throws away what is still buffered; a finished one waits until it has been
    // heard.
    if (cancel_) {
      snd_pcm_drop(pcm);
    } else {
      snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
  }

  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
};

Player& ThePlayer() {
  // Built on first use. Its destructor joins at exit, since destroying a joinable std::thread
  // would end the program.
  static Player player;
  return player;
}

}  // namespace

BOOL PlaySoundA(LPCSTR sound, HMODULE, DWORD flags) {
  if (!sound) {
    ThePlayer().Stop();
    return TRUE;
  }
  if (!(flags & SND_MEMORY)) return FALSE;
  const auto* p = reinterpret_cast<const unsigned char*>(sound);
  // No length is passed in, so the caller must supply at least 8 readable bytes; the tag is
  // checked before the size field is used.
  if (std::memcmp(p, "RIFF", 4) != 0) return FALSE;
  // The image carries its own length in the RIFF header.
  const size_t size = static_cast<size_t>(Le32(p + 4)) + 8;
  WaveImage image;
  if (!ParseWave(p, size, &image)) return FALSE;
  return ThePlayer().Play(std::move(image), (flags & SND_ASYNC) != 0) ? TRUE : FALSE;
}
