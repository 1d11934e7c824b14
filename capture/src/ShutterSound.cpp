#include <capture/ShutterSound.h>

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstring>

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

constexpr uint32_t kRate = 11025;

// Two decaying noise bursts with a low thump: the shutter opening and closing.
std::vector<uint8_t> MakeShutter() {
  const int samples = static_cast<int>(kRate * 0.16);
  std::vector<uint8_t> pcm(static_cast<size_t>(samples));
  uint32_t seed = 0x2545F491u;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((seed >> 8) & 0xFFFF) / 32767.5 - 1.0;
    double v = 0;
    for (double start : {0.0, 0.075}) {
      if (t < start) continue;
      const double dt = t - start;
      v += std::exp(-dt * 90.0) * (0.6 * noise + 0.4 * std::sin(2 * M_PI * 180.0 * dt));
    }
    pcm[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(128.0 + 110.0 * std::tanh(v)));
  }
  std::vector<uint8_t> wav;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  Put32(wav, static_cast<uint32_t>(36 + pcm.size()));
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(wav, 16);
  Put16(wav, 1);  // PCM
  Put16(wav, 1);  // mono
  Put32(wav, kRate);
  Put32(wav, kRate);
  Put16(wav, 1);
  Put16(wav, 8);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  Put32(wav, static_cast<uint32_t>(pcm.size()));
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Plays 8-bit mono PCM on the default ALSA device; nothing when there is none.
void PlayPcm(const uint8_t* pcm, size_t frames) {
  snd_lib_error_set_handler(Quiet);
  snd_pcm_t* handle = nullptr;
  if (snd_pcm_open(&handle, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
  if (snd_pcm_set_params(handle, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 200000) == 0) {
    size_t done = 0;
    while (done < frames) {
      const snd_pcm_sframes_t n = snd_pcm_writei(handle, pcm + done, frames - done);
      if (n < 0) {
        if (snd_pcm_recover(handle, static_cast<int>(n), 1) < 0) break;
        continue;
      }
      done += static_cast<size_t>(n);
    }
    snd_pcm_drain(handle);
  }
  snd_pcm_close(handle);
}

}  // namespace

const std::vector<uint8_t>& ShutterWave() {
  static const std::vector<uint8_t> wave = MakeShutter();
  return wave;
}

CShutterSound::~CShutterSound() {
  if (m_thread.joinable()) m_thread.join();
}

void CShutterSound::Play() {
  if (m_playing) return;  // the last click still sounds
  if (m_thread.joinable()) m_thread.join();
  m_playing = true;
  ++m_plays;
  m_thread = std::thread([this] {
    const auto& wave = ShutterWave();
    PlayPcm(wave.data() + 44, wave.size() - 44);
    m_playing = false;
  });
}
