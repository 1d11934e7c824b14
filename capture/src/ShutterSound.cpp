/*
 * Synthesizes a short shutter click as a complete WAV image in memory and plays it from there. The
 * image is built on first use and kept for the life of the program, because asynchronous playback
 * still reads it after Play has returned.
 */
#include <capture/ShutterSound.h>

#include <audio/mmsystem.h>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kRate = 11025;

// Two decaying noise bursts with a low thump: the shutter opening and closing.
std::vector<uint8_t> MakeShutter() {
  const int samples = static_cast<int>(kRate * 0.16);
  std::vector<uint8_t> pcm(static_cast<size_t>(samples));
  // The fixed seed makes the noise, and so the sound, the same in each run.
  uint32_t seed = 0x2545F491u;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((seed >> 8) & 0xFFFF) / 32767.5 - 1.0;
    double v = 0;
    for (double start : {0.0, 0.075}) {
      if (t < start) continue;
      const double dt = t - start;
      v += std::exp(-dt * 40.0) * (0.6 * noise + 0.4 * std::sin(2 * M_PI * 180.0 * dt));
    }
    // Unsigned 8-bit sound is centred on 128. As tanh stays within 1, the samples stay between 18
    // and 238 and cannot overflow.
    pcm[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(128.0 + 110.0 * std::tanh(v)));
  }
  std::vector<uint8_t> wav(44 + pcm.size());
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(wav.data(), "RIFF", 4);
  // Counts everything after the first 8 bytes: 36 header bytes plus 1764 samples make 1800.
  put(4, static_cast<uint32_t>(36 + pcm.size()), 4);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 1, 2);  // mono
  put(24, kRate, 4);
  // Bytes per second equal the sample rate, as a mono 8-bit sample is one byte.
  put(28, kRate, 4);
  put(32, 1, 2);
  put(34, 8, 2);
  std::memcpy(wav.data() + 36, "data", 4);
  put(40, static_cast<uint32_t>(pcm.size()), 4);
  std::memcpy(wav.data() + 44, pcm.data(), pcm.size());
  return wav;
}

}  // namespace

const std::vector<uint8_t>& ShutterWave() {
  static const std::vector<uint8_t> wave = MakeShutter();
  return wave;
}

void CShutterSound::Play() {
  const auto& wave = ShutterWave();
  ++m_plays;
  PlaySound(reinterpret_cast<LPCSTR>(wave.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}
