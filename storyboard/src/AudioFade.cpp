/*
 * Scales blocks of 16-bit little-endian samples by a volume with linear ramps at either end. The
 * convert callback finds the CAudioFade behind its client pointer, and Convert writes into that
 * object's own buffer, so a returned block holds only until the next call.
 */
#include <storyboard/AudioFade.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

double CAudioFade::Gain(double p, double d) const {
  // Volume 0.8, fade-in 2 and position 0.5 give 0.5 / 2 * 0.8 = 0.2. Where both ramps overlap, the
  // fade-in wins.
  if (m_dFadeIn > 0 && p <= m_dFadeIn) return p / m_dFadeIn * m_dVolume;
  if (m_dFadeOut > 0 && p >= d - m_dFadeOut) return (d - p) / m_dFadeOut * m_dVolume;
  return m_dVolume;
}

void* CAudioFade::Convert(const void* samples, int bytes, int* outBytes, double position, double length) {
  const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 0;
  // Every block must fit, not only the first.
  if (m_buffer.size() < n) m_buffer.resize(n);
  if (outBytes) *outBytes = static_cast<int>(n);
  if (n == 0) return m_buffer.data();
  const bool fading = (m_dFadeIn > 0 && position <= m_dFadeIn) ||
                      (m_dFadeOut > 0 && position >= length - m_dFadeOut);
  if (!fading && m_dVolume == 1.0) {
    std::memcpy(m_buffer.data(), samples, n);
    return m_buffer.data();
  }
  const double g = Gain(position, length);
  const auto* in = static_cast<const BYTE*>(samples);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const auto s = static_cast<std::int16_t>(in[i] | in[i + 1] << 8);
    const double v = static_cast<int>(s * g);  // the integer part
    // The range is symmetric, so a scaled -32768 becomes -32767.
    const int out = v < -32767 ? -32767 : (v >= 32767 ? 32767 : static_cast<int>(v));
    m_buffer[i] = static_cast<BYTE>(out & 0xff);
    m_buffer[i + 1] = static_cast<BYTE>((out >> 8) & 0xff);
  }
  // An odd last byte is no whole sample and passes unchanged.
  if (n % 2) m_buffer[n - 1] = in[n - 1];
  return m_buffer.data();
}

WAVEFORMATEX* AudioFadeFormatCallback(void*, const WAVEFORMATEX* format) {
  return const_cast<WAVEFORMATEX*>(format);
}

void* AudioFadeConvertCallback(void* client, void* samples, int bytes, int* outBytes, double position,
                               double length) {
  auto* fade = dynamic_cast<CAudioFade*>(static_cast<CObject*>(client));
  // A client of another class gets its samples back untouched.
  if (!fade) {
    if (outBytes) *outBytes = bytes;
    return samples;
  }
  return fade->Convert(samples, bytes, outBytes, position, length);
}
