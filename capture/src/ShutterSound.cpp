#include <capture/ShutterSound.h>

#include <audio/mmsystem.h>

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
      v += std::exp(-dt * 40.0) * (0.6 * noise + 0.4 * std::sin(2 * M_PI * 180.0 * dt));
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
